#pragma once

// A command-line file that reaches for the window's model: the include rule's own
// test expects exactly this to be named.
#include "app/TK71xFwTool.h"
