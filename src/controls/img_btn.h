#pragma once

#include "toolkit/control.h"

// The skinned four-state image button. So far only its enabled state, which the update worker
// switches; its pictures and animation come with the skinned drawing.
class TImgBtn : public TControl {};
