// The shared library itself: every export lives in the core library, which is
// linked in whole. Loading and unloading run nothing of the library's own
// beyond giving the module settings their initial values.
#include "kvoptical.h"
