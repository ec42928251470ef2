#pragma once
// The command line as the class library hands it out: ParamStr(0) is the program,
// ParamStr(1) to ParamStr(ParamCount()) are the arguments after it.

#include "platform/SysUtils.h"

// Records the process's command line; the entry calls it before anything reads it.
void SetCommandLine(int argc, const char* const* argv);
// The number of arguments after the program name.
int ParamCount();
// The argument at index (0: the program); the empty string outside 0 .. ParamCount().
AnsiString ParamStr(int index);
