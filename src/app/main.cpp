#include "platform/toolkit/launch.h"
#include "ui/launch.h"

int main(int argc, char** argv) { return dbc::platform::toolkit::run_or_exit(dbc::ui::launch_descriptor(), argc, argv); }
