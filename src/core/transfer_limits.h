#pragma once

#include <cstddef>

// Bounds that keep a transfer from waiting or growing for ever. The defaults are the launcher's;
// tests lower them to see them act within seconds.
struct TransferLimits {
  long connectSeconds = 30;  // to reach the server and set up the connection
  // A transfer that moves fewer than lowSpeedBytes a second for lowSpeedSeconds in a row fails.
  long lowSpeedBytes = 1;
  long lowSpeedSeconds = 60;
  // A transfer that, once it has run averageGraceSeconds, has received fewer than averageBytes a
  // second on average since it began fails: a reply trickled just above the low-speed limit
  // cannot hold a run for ever.
  long averageGraceSeconds = 30;
  long averageBytes = 1024;
  // A transient failure of a delivery's request is tried again after a pause that grows from
  // retryFirstPauseMs (1, 2, 4, 8, 15, 30 times it, then 30 times it each), while the run's
  // outages last retryOutageSeconds in all.
  long retryFirstPauseMs = 1000;
  long retryOutageSeconds = 300;
  size_t manifestBytes = size_t{256} << 20;  // the manifest body, far above any real client's
  // The stream of an entry without a size (a self entry may have none), far above any launcher.
  size_t unsizedStreamBytes = size_t{256} << 20;
};
