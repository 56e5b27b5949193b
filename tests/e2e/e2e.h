#pragma once
// Everything of the end-to-end harness that does not need Qt; qt_main.h adds the Qt Test
// main and the Qt helpers.

#include "e2e/pattern_window.h"
#include "e2e/result.h"
#include "e2e/selection.h"
#include "e2e/wait.h"
#include "e2e/xtest_input.h"
#include "e2e/xvfb.h"
