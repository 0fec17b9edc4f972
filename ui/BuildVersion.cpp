#include "ui/BuildVersion.h"

// Compiled without the compiler cache by every build in which a source file
// of the plug-in changed, so that the date and time are those of the build
// that made the binary.
namespace KovraBuild
{
    const char* getVersionText() noexcept
    {
        return "KOvRA-Beta-1.0.1 | " __DATE__ " " __TIME__;
    }
}
