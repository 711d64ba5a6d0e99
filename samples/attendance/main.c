/*
 * Calls attendance_cancel_on_ctrl_c, then returns attendance_main's result for the program's
 * arguments.
 */
#include "attendance.h"

int main(int argc, char **argv) {
    attendance_cancel_on_ctrl_c();
    return attendance_main(argc, argv);
}
