// SPDX-License-Identifier: MIT
// Runs PROGRAM on this console with one of its streams, standard output or standard error, on
// a second screen buffer of the console, which is never shown, and the others on the console
// as it is; it leaves the console before the program runs, so that the program is alone on
// it, and exits with its status, which it says on its standard error, which is to be no
// console, when it is not STATUS, the one the case expects. No part of sconto.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv)
{
    if (argc != 4 || (strcmp(argv[1], "stdout") != 0 && strcmp(argv[1], "stderr") != 0)) {
        (void)fputs("usage: console-hidden-output stdout|stderr PROGRAM STATUS\n", stderr);
        return 2;
    }
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, NULL, TRUE};
    DWORD shared = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE hidden = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, shared, &inherited,
                                              CONSOLE_TEXTMODE_BUFFER, NULL);
    HANDLE input = CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, shared, &inherited,
                               OPEN_EXISTING, 0, NULL);
    HANDLE shown = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, shared, &inherited,
                               OPEN_EXISTING, 0, NULL);
    if (hidden == INVALID_HANDLE_VALUE || input == INVALID_HANDLE_VALUE
        || shown == INVALID_HANDLE_VALUE) {
        (void)fputs("console-hidden-output: no console\n", stderr);
        return 1;
    }
    bool output_hidden = strcmp(argv[1], "stdout") == 0;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output_hidden ? hidden : shown;
    startup.hStdError = output_hidden ? shown : hidden;
    PROCESS_INFORMATION program;
    // Started held, so that it runs only once this process has left the console.
    if (!CreateProcessA(argv[2], NULL, NULL, NULL, TRUE, CREATE_SUSPENDED, NULL, NULL, &startup,
                        &program)) {
        (void)fprintf(stderr, "console-hidden-output: cannot start %s\n", argv[2]);
        return 1;
    }
    DWORD status = 1;
    if (!FreeConsole() || ResumeThread(program.hThread) == (DWORD)-1
        || WaitForSingleObject(program.hProcess, INFINITE) != WAIT_OBJECT_0
        || !GetExitCodeProcess(program.hProcess, &status)) {
        (void)TerminateProcess(program.hProcess, 1);
        return 1;
    }
    // Its own standard error is no console, which it has left, but a pipe of the case's.
    if ((int)status != atoi(argv[3]))
        (void)fprintf(stderr, "console-hidden-output: %s ended with status %lu\n", argv[2],
                      status);
    return (int)status;
}
