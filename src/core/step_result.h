#pragma once

// How a step of an update run ends: the run goes on, or it ends in one of three ways.
enum class StepResult {
  Next,        // the next step follows
  Ended,       // the run ends here, its failure (if any) reported: the buttons are enabled again
  Abandoned,   // the delivery failed after its report: the launcher stops (exit code 0)
  HandedOver,  // a self-update's script takes over: the process ends, the buttons stay disabled
};
