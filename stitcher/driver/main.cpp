// Panofuse: stitches the camera's dual-fisheye movies into equirectangular movies.
#include "stitcher/driver/driver.h"

int main(int argc, char** argv) { return panofuseMain(argc, argv); }
