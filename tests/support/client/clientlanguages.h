#ifndef CLIENTLANGUAGES_H
#define CLIENTLANGUAGES_H

// The client's English and Russian translations, registered as the application registers
// them, with English loaded and the light theme current: the starting point of tests that
// switch the language or the theme of real windows.
bool useClientLanguagesAndLightTheme();

#endif // CLIENTLANGUAGES_H
