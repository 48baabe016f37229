#include "platform/ui/launch.h"
#include "ui/launch.h"

int main(int argc, char** argv) { return dbc::platform::ui::run_or_exit(dbc::ui::launch_descriptor(), argc, argv); }
