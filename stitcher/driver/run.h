// What the program does with a successfully parsed set of options: the stitching run and its exit status.
#pragma once

class Option;

int runPanofuse(Option& option);
