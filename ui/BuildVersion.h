#pragma once

namespace KovraBuild
{
// "KOvRA-Beta-1.0.1 | " (1.0.1: the project's version, which the plug-in
// reports to hosts) followed by the date and time of the build, as the
// compiler writes them ("Mar  5 2024 14:03:27"). Its source file is
// compiled afresh by every build that compiles anything of the plug-in.
const char* getVersionText() noexcept;
}
