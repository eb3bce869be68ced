/*
 * Checks the built-in texts that ClientLocalization::AddClientTexts puts into a LocalizationTable.
 * The table is handed over through a static context, which has to be set before the texts are
 * added. Languages are numbered from 1: French, US English, and a third one described as
 * "Unknown". The tests fix exact keys as well as texts, because the languages do not share the
 * same set of keys and sections.
 */
#include <gtest/gtest.h>
#include "ClientCore/Engine/ClientLocalization.h"
#include "EngineCore/HighLevel/Game/LocalizationTable.h"

namespace
{
class ClientLocalizationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ClientLocalization::SetContext(&m_table, 0);
        ClientLocalization::AddClientTexts();
    }
    // The context is static while the table dies with the fixture, so the pointer is withdrawn
    // before it would dangle.
    void TearDown() override { ClientLocalization::SetContext(nullptr, 0); }

    std::string Get(uint32_t language, const char* section, const char* key)
    {
        return m_table.GetString(language, String(section), String(key)).Chars();
    }
    // Tells a stored text from whatever GetString returns for an absent key, which a comparison of
    // texts alone could not do.
    bool Has(uint32_t language, const char* section, const char* key)
    {
        return m_table.HasString(language, String(section), String(key));
    }

    LocalizationTable m_table;
};
}

TEST_F(ClientLocalizationTest, ThreeLanguagesWithTheirDescriptions)
{
    EXPECT_EQ(m_table.GetLanguageCount(), 3u);
    EXPECT_EQ(m_table.FindLanguageByShortDescription(String("FR")), 1u);
    EXPECT_EQ(m_table.FindLanguageByShortDescription(String("US")), 2u);
    EXPECT_EQ(m_table.FindLanguageByShortDescription(String("Unknown")), 3u);
    EXPECT_EQ(Get(0, "_Localization", "Long_Language_Description_1"), "Français");
}

TEST_F(ClientLocalizationTest, TextsPerLanguage)
{
    EXPECT_EQ(Get(1, "ClientCore_Error", "Cannot create Graphics Device"),
              "Votre matériel ne permet pas d'afficher des graphismes 3D en temps réel. Tentez de mettre à jour vos "
              "pilotes d'affichage.");
    for (uint32_t language : {2u, 3u})
    {
        // Searching backwards from position 0 can match only at the start, so a result of 0 means
        // that the text begins with this sentence.
        EXPECT_EQ(Get(language, "ClientCore_Error", "Cannot create Graphics Device").rfind("Sorry, but your hardware is too old", 0), 0u);
        EXPECT_EQ(Get(language, "ClientCore_Error", "server type missing"), "Server type missing");
        EXPECT_EQ(Get(language, "TalvoLauncher", "Quitter"), "Quit");
        EXPECT_EQ(Get(language, "About", "Version"), "ver. 2.2.0.0");
        EXPECT_TRUE(Has(language, "Console", "Copy to Clipboard"));
        EXPECT_FALSE(Has(language, "Console", "Copy to Clipbloard"));
    }
    EXPECT_EQ(Get(1, "TalvoLauncher", "Back"), "Retour");
    // Keys are matched by their exact spelling, and French stores this text under a different one
    // from languages 2 and 3. Changing a key on one side breaks the lookup.
    EXPECT_TRUE(Has(1, "Console", "Copy to Clipbloard"));
    EXPECT_FALSE(Has(1, "Console", "Copy to Clipboard"));
    EXPECT_EQ(Get(2, "Menu_Options", "About Dravoline..."), "About Drav3D Player...");
    EXPECT_EQ(Get(3, "Menu_Options", "About Dravoline..."), "About  Drav3D Player...");
    EXPECT_EQ(Get(1, "ClientCore_Message", "Some changes will be effective at next use of this plugin"),
              "Certains changements ne seront effectifs qu'au prochain démarrage du plugin.");
}

TEST_F(ClientLocalizationTest, MenuKeysAndSectionsDifferBetweenLanguages)
{
    EXPECT_TRUE(Has(2, "Menu_Options", "Mute"));
    EXPECT_FALSE(Has(3, "Menu_Options", "Mute"));
    // In language 3 these keys serve as their own text, so Has is needed to show that they are
    // really stored.
    for (const char* key : {"Sound Effect", "Send Log", "Show Log", "Video", "Sound", "Tools", "Online support", "Ok", "Cancel"})
    {
        EXPECT_EQ(Get(3, "Menu_Options", key), key);
        EXPECT_TRUE(Has(3, "Menu_Options", key)) << key;
        EXPECT_FALSE(Has(2, "Menu_Options", key)) << key;
    }
    EXPECT_EQ(Get(3, "Menu_Options", "Options"), "Drav3D Web Player Options");
    EXPECT_FALSE(Has(2, "Menu_Options", "Options"));
    // French has no "About" section at all, so code that reads it must cope with its absence.
    EXPECT_FALSE(m_table.HasSection(1, String("About")));
    EXPECT_TRUE(m_table.HasSection(2, String("About")));
    EXPECT_TRUE(m_table.HasSection(3, String("About")));
}
