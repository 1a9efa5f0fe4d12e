#pragma once

// How a form's colour key reaches the system. Under Wine a colour-keyed window costs a scan of
// its whole surface at every painted frame (Wine rebuilds the window's shape from the key's
// pixels each time it shows a change); there the toolkit keeps the key itself instead: the
// window is layered without a key, and the pixels it paints in the key colour are cut out of
// its region, which gives the same picture and the same clicks. (A key given to Wine also lets
// black show outside the region whenever Wine makes the window's surface anew: after a restore,
// or a drag across an edge of the screen; the region alone shapes the window for good.) Windows
// composes a colour key for free, so there the system keeps it. Windows made after the call use the
// given way; the default is the region under Wine and the system elsewhere.
void KeepColorKeyInRegion(bool in_region);
bool ColorKeyInRegion();
