#pragma once
// A file service that reaches up into the toolkit: the check must refuse it.
#include "files/drives.h"
#include "toolkit/colors.h"
