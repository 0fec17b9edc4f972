#include "ui/BuildVersion.h"

// Compiled without the compiler cache by every build in which a source file
// of the plug-in changed, so that the date and time are those of the build
// that made the binary. KOVRA_VERSION is the project's version (CMake's
// project()), the one the plug-in reports to hosts.
namespace KovraBuild
{
const char* getVersionText() noexcept
{
    return "KOvRA-Beta-" KOVRA_VERSION " | " __DATE__ " " __TIME__;
}
}
