// Firmlift's application: one command from the command line, its result lines on standard output.
#pragma once

namespace camera {
int runFirmlift(int argc, char** argv);
}
