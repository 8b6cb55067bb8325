#pragma once

// The cancel flag of a background job (the application object's `App::Flag`): the window's
// thread sets it, the job reads it between its steps.

#include "Platform/Base/CancelFlag.h"

using Flag = CancelFlag;
