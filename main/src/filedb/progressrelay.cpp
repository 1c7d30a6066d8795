/*
 * Defines the relay's constructor and destructor out of line, both defaulted.
 */
#include "progressrelay.h"

ProgressRelay::ProgressRelay() = default;

ProgressRelay::~ProgressRelay() = default;
