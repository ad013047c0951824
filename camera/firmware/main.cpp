// Firmlift: the camera firmware updater.
#include "camera/firmware/firmlift_app.h"

int main(int argc, char** argv) { return camera::runFirmlift(argc, argv); }
