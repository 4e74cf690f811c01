#pragma once

#include "editor/text/Translation.h"

#include <cstdlib>
#include <string>

namespace morvgui
{
// The GUI test program forces German; some tests need the stored language choice in force
// instead, with German as the system language. Everything is put back when it ends, and the
// settings read meanwhile (from the test's temporary home) are forgotten.
struct StoredLanguageInForce
{
    StoredLanguageInForce()
    {
        const char* lcAll = std::getenv ("LC_ALL");
        hadLcAll = lcAll != nullptr;
        previousLcAll = hadLcAll ? lcAll : "";
        setenv ("LC_ALL", "de_DE.UTF-8", 1);
        translation_detail::forgetCachedSettings();
        setLanguageOverride (-1);
    }

    ~StoredLanguageInForce()
    {
        setLanguageOverride (0);
        if (hadLcAll)
            setenv ("LC_ALL", previousLcAll.c_str(), 1);
        else
            unsetenv ("LC_ALL");
        translation_detail::forgetCachedSettings();
    }

    bool hadLcAll = false;
    std::string previousLcAll;
};
} // namespace morvgui
