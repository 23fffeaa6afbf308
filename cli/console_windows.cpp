#include "console.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

// Older SDKs and MinGW headers lack the name; the flag exists since Windows 10.
#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace zt {

namespace {

std::atomic<bool> g_stop{false};
// Created once and never closed: the handler runs on a thread of its own and
// may still be under way when StopRequests goes.
HANDLE g_stopEvent = nullptr;
UINT g_oldOutputCodePage = 0;

BOOL WINAPI OnConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;  // closing the console or logging off: the default ends the process
    g_stop = true;
    SetEvent(g_stopEvent);
    return TRUE;
}

std::string Utf8(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return std::string();
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));  // without the terminating zero
    return out;
}

void RestoreCodePage()
{
    if (g_oldOutputCodePage != 0)
        SetConsoleOutputCP(g_oldOutputCodePage);
}

}  // namespace

std::vector<std::string> CommandLineWords(int argc, char** argv)
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    if (words == nullptr)
        return std::vector<std::string>(argv + 1, argv + argc);
    std::vector<std::string> out;
    for (int i = 1; i < count; ++i)
        out.push_back(Utf8(words[i]));
    LocalFree(words);
    return out;
}

void PrepareConsole()
{
    // The console keeps its code page after we exit; the one it had comes back then.
    const UINT old = GetConsoleOutputCP();
    if (old == 0 || old == CP_UTF8)
        return;  // no console, or UTF-8 already
    if (!SetConsoleOutputCP(CP_UTF8))
        return;
    g_oldOutputCodePage = old;
    std::atexit(RestoreCodePage);
    // Written a byte at a time, a character of several bytes can reach older
    // consoles in pieces; buffered, each line goes out whole (lines are flushed).
    static char buffer[4096];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

bool ProgressLineWorks()
{
    const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (err == INVALID_HANDLE_VALUE || err == nullptr || !GetConsoleMode(err, &mode))
        return false;  // a file or a pipe
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING)
        return true;
    // Consoles before Windows 10 refuse the flag and would print the sequence as text.
    return SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

bool StandardInputIsTerminal()
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

StopRequests::StopRequests()
{
    if (g_stopEvent == nullptr)
        g_stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_stop = false;
    ResetEvent(g_stopEvent);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

StopRequests::~StopRequests() { SetConsoleCtrlHandler(OnConsoleControl, FALSE); }

bool StopRequests::Wait(long ms)
{
    if (!g_stop && g_stopEvent != nullptr)
        WaitForSingleObject(g_stopEvent, ms > 0 ? static_cast<DWORD>(ms) : 0);
    return g_stop;
}

bool StopRequests::Asked() const { return g_stop; }

// The console's handler runs on a thread of its own and sets the flag at once.
bool StopRequests::Pending() const { return g_stop; }

bool StopRequests::ReadLine(std::string* line)
{
    // Ctrl-C ends the console's read; the handler has set the flag by then.
    const bool got = static_cast<bool>(std::getline(std::cin, *line));
    if (got && !line->empty() && line->back() == '\r')
        line->pop_back();
    return got && !g_stop;
}

}  // namespace zt
