// SPDX-License-Identifier: MIT
// Prints what the console of the running sconto.exe shows, a line of text for each row of its
// screen down to the cursor, so that a test can read a console window. No part of sconto.
#include <windows.h>
#include <tlhelp32.h>
#include <stdio.h>
#include <string.h>

int main()
{
    HANDLE processes = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 process;
    process.dwSize = sizeof process;
    DWORD sconto = 0;
    for (BOOL more = Process32First(processes, &process); more;
         more = Process32Next(processes, &process))
        if (_stricmp(process.szExeFile, "sconto.exe") == 0)
            sconto = process.th32ProcessID;
    (void)CloseHandle(processes);
    if (sconto == 0) {
        (void)fputs("console-screen: no sconto.exe is running\n", stderr);
        return 1;
    }

    static char screen[100][256];
    SHORT rows = 0;
    (void)FreeConsole();
    if (!AttachConsole(sconto)) {
        (void)fputs("console-screen: cannot attach to sconto.exe's console\n", stderr);
        return 1;
    }
    HANDLE output = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_EXISTING, 0, NULL);
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (output != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(output, &info)) {
        rows = info.dwCursorPosition.Y + 1 < 100 ? info.dwCursorPosition.Y + 1 : 100;
        DWORD width = info.dwSize.X < 255 ? info.dwSize.X : 255;
        for (SHORT row = 0; row < rows; ++row) {
            DWORD read = 0;
            COORD at = {0, row};
            (void)ReadConsoleOutputCharacterA(output, screen[row], width, at, &read);
            while (read > 0 && screen[row][read - 1] == ' ')
                --read;
            screen[row][read] = '\0';
        }
    }
    (void)FreeConsole();
    for (SHORT row = 0; row < rows; ++row)
        (void)printf("%s\n", screen[row]);
    return fflush(stdout) == 0 && rows > 0 ? 0 : 1;
}
