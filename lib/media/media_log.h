// Diagnostics of the media classes: one line on standard error per failure, beginning with the qualified
// name of the operation that failed (in the form the viewer's logs have always shown).
#pragma once

#include <string>

namespace MediaLog {

void line(const char* operation, const char* format, ...) __attribute__((format(printf, 2, 3)));
// FFmpeg's description of an error code.
std::string describe(int averror);
// Keeps FFmpeg's own chatter off standard error; our lines say what failed. Called by every entry point.
void quietLibraries();

}  // namespace MediaLog
