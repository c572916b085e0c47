#pragma once
// Down the order: allowed.
#include "files/iofile.h"
