#pragma once
// The real services behind the overridable ones of Platform.h; one definition per OS.
#include "platform/Platform.h"

namespace QvMT4Connector::Platform::Native {
LocalTime LocalNow();
std::filesystem::path ExecutableDirectory();
std::filesystem::path LibraryFile();
std::filesystem::path CurrentDirectory();
void Diagnostic(std::string_view text);
// Memory for a result that the caller of an export owns; nullptr when there is none.
void* AllocateResultMemory(std::size_t size);

// The function of a LibraryThread about to be made, counted as running from here; the thread's body
// runs it with RunThreadFunction, or, when the thread could not be made, DropThreadFunction takes it back.
void* NewThreadFunction(std::function<void()> run);
void DropThreadFunction(void* function);
// Runs the function (an exception from it ends the process), destroys it with all it captured, and
// counts the thread as ended: what is left of the thread after this is only the system's.
void RunThreadFunction(void* function);
}  // namespace QvMT4Connector::Platform::Native
