// The main window's spell menu on Qt WebEngine: the view's context-menu requests are taken over, a
// request in editable content becomes a pending menu and the event "dariv://spell-menu" to "main",
// and the page's answer runs on the view's current page (see spell_menu/spell_menu.h).
//
// The engine's own checker only underlines misspelt words and names the word under the pointer;
// what is misspelt and what to offer instead is Enchant's answer (spell_menu/spell_check.h), so the
// personal dictionaries count. A word added there keeps the engine's underline (Qt has no call to
// teach it a word) but gets no suggestions any more.
#pragma once

#include <string>
#include <vector>

#include "lib/app_context.h"
#include "lib/result.h"

namespace dariv {

class WebWindow;

// The languages a word under the pointer is checked in: Swedish, English and the system's.
std::vector<std::string> spell_menu_languages();

// Points the engine at the dictionaries the build puts beside the program, unless the environment
// names a folder already. Qt reads the variable once, when its first profile is made, so this must
// run before that (and after the application object exists).
void use_bundled_dictionaries();

// Arms the hook on `main` (once per process) and opens the menu's dictionaries in the background;
// the error says why it could not be armed. Enchant runs on `ctx`'s workers, never on the UI thread.
Status arm_spell_menu_on(WebWindow& main, AppContext& ctx);

}  // namespace dariv
