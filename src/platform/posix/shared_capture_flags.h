// Where the capture flags live on POSIX systems: a named shared-memory object
// of 32 bytes, owned by the user, that every process of that user maps.
#pragma once

namespace kv::platform {

// The object every process uses unless told otherwise: "/kvoptical-capture-flags-UID".
const char* defaultCaptureFlagsName();

// Maps the named object (created empty when absent) in place of the current
// one, so that a group of processes can share flags of their own (tests run
// side by side use this). false, keeping the current mapping, when the object
// cannot be opened, is not 32 bytes long or belongs to another user.
bool useCaptureFlagsObject(const char* name);

// Removes the named object; processes that mapped it keep their mapping.
void removeCaptureFlagsObject(const char* name);

}  // namespace kv::platform
