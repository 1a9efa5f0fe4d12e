#pragma once

#include <windows.h>

class TLabel;

// The DrawTextW format a label is drawn with: its alignment, tabs expanded, "&" drawn as it is,
// and the path ellipsis for a label that shortens paths.
UINT LabelDrawFormat(const TLabel& label);
