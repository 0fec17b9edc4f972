#pragma once

#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace KovraTest
{
// Runs `program` with `args` to its end, as a user runs it from a shell: its
// standard output and error go into the two files, and its environment is
// this process's with `environment` ("NAME=value" each) added or replaced.
// Returns the exit code, or -1 when it did not start or did not exit.
inline int runProcess (const std::string& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& environment,
                       const std::string& outPath, const std::string& errPath)
{
    std::vector<std::string> argvText { program };
    argvText.insert (argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argvText)
        argv.push_back (arg.data());
    argv.push_back (nullptr);

    std::vector<std::string> envText (environment);
    for (char** entry = environ; *entry != nullptr; ++entry)
    {
        const char* equals = std::strchr (*entry, '=');
        const std::string name (*entry, equals != nullptr ? (size_t) (equals - *entry) : std::strlen (*entry));
        bool replaced = false;
        for (const auto& given : environment)
            replaced = replaced || given.compare (0, name.size() + 1, name + "=") == 0;
        if (! replaced)
            envText.emplace_back (*entry);
    }
    std::vector<char*> envp;
    for (auto& entry : envText)
        envp.push_back (entry.data());
    envp.push_back (nullptr);

    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init (&files);
    posix_spawn_file_actions_addopen (&files, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen (&files, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    int exitCode = -1;
    pid_t pid = 0;

    if (posix_spawn (&pid, program.c_str(), &files, nullptr, argv.data(), envp.data()) == 0)
    {
        int status = 0;
        if (waitpid (pid, &status, 0) == pid && WIFEXITED (status))
            exitCode = WEXITSTATUS (status);
    }

    posix_spawn_file_actions_destroy (&files);
    return exitCode;
}
}
