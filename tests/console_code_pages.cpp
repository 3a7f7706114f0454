// SPDX-License-Identifier: MIT
// Runs PROGRAM on this console, which it shares, and exits with its status, which it says on
// standard error when it is not STATUS, the one the case expects; or with 3, saying so there,
// when the console's input or output code page is not after the program what it was before.
// No part of sconto.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        (void)fputs("usage: console-code-pages PROGRAM STATUS\n", stderr);
        return 2;
    }
    UINT input = GetConsoleCP(), output = GetConsoleOutputCP();
    if (input == 0 || output == 0) {
        (void)fputs("console-code-pages: no console\n", stderr);
        return 1;
    }
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION program;
    DWORD status = 1;
    if (!CreateProcessA(argv[1], NULL, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &program)
        || WaitForSingleObject(program.hProcess, INFINITE) != WAIT_OBJECT_0
        || !GetExitCodeProcess(program.hProcess, &status)) {
        (void)fprintf(stderr, "console-code-pages: cannot run %s\n", argv[1]);
        return 1;
    }
    UINT input_after = GetConsoleCP(), output_after = GetConsoleOutputCP();
    if (input_after != input || output_after != output) {
        (void)fprintf(stderr, "console-code-pages: input code page %u, then %u; "
                              "output code page %u, then %u\n",
                      input, input_after, output, output_after);
        return 3;
    }
    if ((int)status != atoi(argv[2]))
        (void)fprintf(stderr, "console-code-pages: %s ended with status %lu\n", argv[1], status);
    return (int)status;
}
