// Console for a debugged GUI process, so that its output has somewhere to go.
#pragma once

// Allocates a console and points standard output and error (and the engine's streams) at it.
void AttachDebugConsole();
