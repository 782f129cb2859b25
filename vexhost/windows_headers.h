// <windows.h> as the host kit includes it.
#pragma once

#include "../hostkit/windows_headers.h"
