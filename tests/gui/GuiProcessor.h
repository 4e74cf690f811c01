#pragma once

#include "processor/MorvelintaqueProcessor.h"
#include "support/TestHelpers.h"

namespace morvgui
{
// A real processor whose user settings live in a temporary home for the test's life.
struct GuiProcessor
{
    morvtest::ScopedHome home;
    MorvelintaqueProcessor processor;
};
}
