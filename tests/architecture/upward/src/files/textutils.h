#pragma once
// The same reach up, its header named in angle brackets: the check must refuse it too.
#include <string>
#include <toolkit/colors.h>
