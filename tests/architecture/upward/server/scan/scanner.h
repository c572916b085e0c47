#pragma once
// A scan that reaches up into the protocol that asked for it: the check must refuse it.
#include "server/base/serverclock.h"
#include "server/protocol/fileserver.h"
