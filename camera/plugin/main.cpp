// Addonist: the camera plug-in manager.
#include "camera/plugin/addonist_app.h"

int main(int argc, char** argv) { return camera::runAddonist(argc, argv); }
