/*
 * Defines the write-step watcher, null unless a test sets one.
 */
#include "base/write_steps.h"

namespace tolvik::os {

WriteStepWatcher write_step_watcher = nullptr;

}  // namespace tolvik::os
