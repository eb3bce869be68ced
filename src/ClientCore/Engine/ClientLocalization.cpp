/*
 * Feeds the player's own user-facing texts into a localisation table that is created and owned
 * elsewhere. Constant arrays hold the rows, AddRows passes one array to the table under one
 * language number, and AddClientTexts decides which arrays go to which language. SetContext has to
 * run first, because the table pointer it stores in file-level state is where the rows go. The
 * system language stored beside it is only handed back to callers and plays no part in choosing
 * rows.
 */
#include "ClientCore/Engine/ClientLocalization.h"
#include "EngineCore/HighLevel/Game/LocalizationTable.h"

namespace
{
// A borrowed pointer: nothing here deletes the table, so it must outlive its use through this
// file. It is null until SetContext supplies one.
LocalizationTable* g_table          = nullptr;
// Zero until SetContext runs. ClientSettings::Bind also passes 0 when the kernel has no table, so
// 0 does not tell which of the two happened.
uint32_t           g_systemLanguage = 0;

// One text to register, without its language, so that the same array can serve several languages.
// The pointers refer to string literals, which live for the whole run, so rows need no copying or
// freeing.
struct Row
{
    const char* section;
    const char* key;
    const char* text; // null: the key itself
};

// These rows go in under language 0, apart from the three text languages. The number ending each
// key matches the language constants: Short_Language_Description_2 gives US, and 2 is kEnglish. A
// further language would need a short and a long row here ending in its own number.
const Row kDescriptions[] = {
    {"_Localization", "Short_Language_Description_1", "FR"},
    {"_Localization", "Short_Language_Description_2", "US"},
    {"_Localization", "Short_Language_Description_3", "Unknown"},
    {"_Localization", "Long_Language_Description_1", "Français"},
    {"_Localization", "Long_Language_Description_2", "English"},
    {"_Localization", "Long_Language_Description_3", "Unknown"},
};

// The second column is an identifier, even where it reads like an English sentence, so a change of
// wording belongs in the third column. Each row spells out its text, also where it equals the key,
// as for Options. The accented letters depend on the encoding this source is saved in, and saving
// it in another one can change the bytes handed to the table.
const Row kFrenchRows[] = {
    {"Console", "Copy to Clipbloard", "Copier vers le presse-papier"},
    {"Console", "Hide", "Cacher"},
    {"TalvoLauncher", "Demo", "Applications"},
    {"TalvoLauncher", "Options", "Options"},
    {"TalvoLauncher", "Quitter", "Quitter"},
    {"TalvoLauncher", "Back", "Retour"},
    {"Menu_Options", "FullScreen", "Plein écran"},
    {"Menu_Options", "Mute", "Muet"},
    {"Menu_Options", "Music", "Musique"},
    {"Menu_Options", "Options...", "Options..."},
    {"Menu_Options", "About Dravoline...", "A propos de Drav3D Player..."},
    {"ClientCore_Error", "Dravoline Engine Error", "Erreur Dravoline"},
    {"ClientCore_Error", "An application is already running", "Ce plugin est dejà en cours d'utilisation."},
    {"ClientCore_Error", "Unexpected Error occured",
     "Une erreur inattendue s'est produite. Si le problème persiste, contactez un responsable informatique."},
    {"ClientCore_Error", "Cannot authenticate to server", "Impossible de s'authentifier auprès du serveur"},
    {"ClientCore_Error", "Cannot create Graphics Device",
     "Votre matériel ne permet pas d'afficher des graphismes 3D en temps réel. Tentez de mettre à jour vos pilotes d'affichage."},
    {"ClientCore_Error", "Cannot load Application", "Impossible de charger l'application"},
    {"ClientCore_Error", "Cannot connect to proxy server", "Impossible de se connecter au serveur proxy"},
    {"ClientCore_Error", "Need Authentification for Proxy Connection", "Le serveur proxy requiert une authentification"},
    {"ClientCore_Error", "Proxy Connection Denied", "Connexion au serveur proxy refusée"},
    {"ClientCore_Error", "Unable to connect to", "Impossible de se connecter à"},
    {"ClientCore_Error", "No Application File specified", "Aucun fichier spécifié pour le chargement de l'application"},
    {"ClientCore_Error", "Local File doesn't exist", "Ce fichier local n'existe pas"},
    {"ClientCore_Error", "Cannot create connection", "Impossible de créer la connexion"},
    {"ClientCore_Error", "Distant File doesn't exist", "Ce fichier distant n'existe pas"},
    {"ClientCore_Error", "Malformed network configuration", "Fichier de configuration réseau corrompu"},
    {"ClientCore_Error", "server declaration missing", "Déclaration du serveur manquante"},
    {"ClientCore_Error", "server type missing", "Type du serveur manquant"},
    {"ClientCore_Error", "Server owner missing", "Utilisateur du serveur manquant"},
    {"ClientCore_Error", "Server address missing", "Adresse du serveur manquant"},
    {"ClientCore_Error", "User declaration missing", "Déclaration des utilisateurs manquante"},
    {"ClientCore_Error", "User id missing", "Identification d'utilisateurs manquante"},
    {"ClientCore_Error", "User connection missing", "Connexion d'utilisateur manquante"},
    {"ClientCore_Error", "No Information Server set", "Information sur le serveur manquante"},
    {"ClientCore_Error", "No connection set for user", "Aucune connexion établie pour l'utilisateur"},
    {"ClientCore_Error", "Application CRC Failed", "Vérification CRC de l'application a echouée"},
    {"ClientCore_Error", "Unable to load data file", "Impossible de charger le fichier"},
    {"ClientCore_Error", "Disconnect by server", "La connexion au serveur a été arrétée"},
    {"ClientCore_Error", "Disconnect from server", "La connexion au serveur a été perdue"},
    {"ClientCore_Error", "Cannot connect to server", "Impossible de se connecter au serveur"},
    {"ClientCore_Message", "Some changes will be effective at next use of this plugin",
     "Certains changements ne seront effectifs qu'au prochain démarrage du plugin."},
};

// The maker's addresses shown on the about screen; each row's key is its text.
#define VEK_ABOUT_WEB "Web : https://vekclient.example.org"
#define VEK_ABOUT_CONTACT "Contact : support@vekclient.example.org"

// The error and message rows, the same in English and in the fallback language.
const Row kEnglishErrors[] = {
    {"ClientCore_Error", "Dravoline Engine Error", nullptr},
    {"ClientCore_Error", "An application is already running", nullptr},
    {"ClientCore_Error", "Unexpected Error occured",
     "An unexpected error occured. if the problem persists, contact your system administrator."},
    {"ClientCore_Error", "Cannot authenticate to server", nullptr},
    {"ClientCore_Error", "Cannot create Graphics Device",
     "Sorry, but your hardware is too old, or your drivers not up-to-date to handle realtime 3D graphics."},
    {"ClientCore_Error", "Cannot load Application", nullptr},
    {"ClientCore_Error", "Cannot connect to proxy server", nullptr},
    {"ClientCore_Error", "Need Authentification for Proxy Connection", nullptr},
    {"ClientCore_Error", "Proxy Connection Denied", nullptr},
    {"ClientCore_Error", "Unable to connect to", nullptr},
    {"ClientCore_Error", "No Application File specified", nullptr},
    {"ClientCore_Error", "Local File doesn't exist", nullptr},
    {"ClientCore_Error", "Cannot create connection", nullptr},
    {"ClientCore_Error", "Distant File doesn't exist", nullptr},
    {"ClientCore_Error", "Malformed network configuration", nullptr},
    {"ClientCore_Error", "server declaration missing", "Server declaration missing"},
    {"ClientCore_Error", "server type missing", "Server type missing"},
    {"ClientCore_Error", "Server owner missing", nullptr},
    {"ClientCore_Error", "Server address missing", nullptr},
    {"ClientCore_Error", "User declaration missing", nullptr},
    {"ClientCore_Error", "User id missing", nullptr},
    {"ClientCore_Error", "User connection missing", nullptr},
    {"ClientCore_Error", "No Information Server set", nullptr},
    {"ClientCore_Error", "No connection set for user", nullptr},
    {"ClientCore_Error", "Application CRC Failed", nullptr},
    {"ClientCore_Error", "Unable to load data file", nullptr},
    {"ClientCore_Error", "Disconnect from server", nullptr},
    {"ClientCore_Error", "Disconnect by server", nullptr},
    {"ClientCore_Error", "Cannot connect to server", nullptr},
    {"ClientCore_Message", "Some changes will be effective at next use of this plugin", nullptr},
};

const Row kEnglishHead[] = {
    {"Console", "Copy to Clipboard", nullptr},
    {"Console", "Hide", nullptr},
    {"About", "Version", "ver. " VEK_CLIENT_VERSION},
    {"About", VEK_ABOUT_WEB, nullptr},
    {"About", VEK_ABOUT_CONTACT, nullptr},
    {"TalvoLauncher", "Demo", "Applications"},
    {"TalvoLauncher", "Options", nullptr},
    {"TalvoLauncher", "Quitter", "Quit"},
    {"TalvoLauncher", "Back", nullptr},
};

// Menu rows for kEnglish alone. The fallback language has its own list, so a menu text added here
// does not reach it.
const Row kEnglishMenu[] = {
    {"Menu_Options", "FullScreen", nullptr},
    {"Menu_Options", "Mute", nullptr},
    {"Menu_Options", "Music", nullptr},
    {"Menu_Options", "Options...", nullptr},
    {"Menu_Options", "About Dravoline...", "About Drav3D Player..."},
};

// Menu rows for kFallback alone, used in place of the English ones and not on top of them. The key
// Options also occurs in kEnglishHead with another text, and the section is what tells the two
// rows apart.
const Row kFallbackMenu[] = {
    {"Menu_Options", "FullScreen", nullptr},
    {"Menu_Options", "Music", nullptr},
    {"Menu_Options", "Options...", nullptr},
    {"Menu_Options", "About Dravoline...", "About  Drav3D Player..."},
    {"Menu_Options", "Sound Effect", nullptr},
    {"Menu_Options", "Send Log", nullptr},
    {"Menu_Options", "Show Log", nullptr},
    {"Menu_Options", "Video", nullptr},
    {"Menu_Options", "Sound", nullptr},
    {"Menu_Options", "Tools", nullptr},
    {"Menu_Options", "Online support", nullptr},
    {"Menu_Options", "Ok", nullptr},
    {"Menu_Options", "Cancel", nullptr},
    {"Menu_Options", "Options", "Drav3D Web Player Options"},
};

// N is deduced from the array, so the row count follows the list when rows are added or removed.
// The table is not tested here: the caller must have made sure that g_table is set.
template <uint32_t N>
void AddRows(uint32_t language, const Row (&rows)[N])
{
    for (const Row& row : rows)
    {
        // A null text falls back to the key, so the row Console, Hide, null registers Hide as the
        // text of the key Hide.
        g_table->AddString(language, row.section, row.key, row.text ? row.text : row.key);
    }
}
}

// Replaces both values together and adds no text itself. Passing a null table is allowed and turns
// AddClientTexts into a call without effect.
void ClientLocalization::SetContext(LocalizationTable* table, uint32_t systemLanguage)
{
    g_table          = table;
    g_systemLanguage = systemLanguage;
}

// Callers have to test the result, which is null before SetContext or after it was given a null
// table.
LocalizationTable* ClientLocalization::GetTable() { return g_table; }
uint32_t           ClientLocalization::GetSystemLanguage() { return g_systemLanguage; }

// No record is kept that the texts were added, so each further call passes all the rows to the
// table again. ClientSettings::Bind makes this call every time it is given an engine.
void ClientLocalization::AddClientTexts()
{
    // AddRows dereferences the pointer for each row, so the test has to come before the first
    // call.
    if (!g_table) return;
    AddRows(0, kDescriptions);
    AddRows(kFrench, kFrenchRows);
    // English and the fallback differ only in their menu rows, so one loop serves both. Language 2
    // gets the head, the English menu and the errors; language 3 then gets the same head and
    // errors around the fallback menu.
    for (uint32_t language : {kEnglish, kFallback})
    {
        AddRows(language, kEnglishHead);
        if (language == kEnglish) AddRows(language, kEnglishMenu);
        else AddRows(language, kFallbackMenu);
        AddRows(language, kEnglishErrors);
    }
}
