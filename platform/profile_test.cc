/*
 * Checks profile lookup with tables of cases, each of which sets up the environment, makes one
 * call and compares both the returned flag and the copied text. The environment belongs to the
 * whole process, so the tests unset the variables they set.
 */
#include "platform/profile.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Profile, LanguageComesFromTheEnvironmentElseTheDefault) {
  struct Case {
    const char* environment;  // ARBOR_LANGUAGE; null: unset
    const char* section;
    const char* key;
    const char* defaultValue;
    size_t size;
    bool found;
    const char* text;
  } cases[] = {
      {"deu", "Intl", "sLanguage", "enu", 5, true, "deu"},
      {"FRA", "INTL", "SLANGUAGE", "enu", 5, true, "FRA"},
      {nullptr, "Intl", "sLanguage", "enu", 5, false, "enu"},
      {"", "Intl", "sLanguage", "enu", 5, false, "enu"},
      {"deu", "Intl", "sCountry", "default", 16, false, "default"},
      {"deu", "Other", "sLanguage", "enu", 5, false, "enu"},
      {"deutsch", "Intl", "sLanguage", "enu", 5, true, "deut"},  // cut to the buffer
      {nullptr, "Intl", "sLanguage", "english", 4, false, "eng"},
      {nullptr, "Intl", "sLanguage", nullptr, 5, false, ""},
      {"deu", nullptr, nullptr, "enu", 5, false, "enu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.environment ? c.environment : "(unset)") + " " +
                 (c.section ? c.section : "(null)") + "/" + (c.key ? c.key : "(null)"));
    if (c.environment)
      setenv("ARBOR_LANGUAGE", c.environment, 1);
    else
      unsetenv("ARBOR_LANGUAGE");
    char buffer[32];
    // The fill lets the check below see a write past the given size. The sizes in the table stay
    // below 32, so buffer[c.size] is inside the array.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(plat::GetProfileString(c.section, c.key, c.defaultValue, buffer, c.size), c.found);
    EXPECT_STREQ(buffer, c.text);
    EXPECT_EQ(buffer[c.size], 'x');
  }
  char untouched = 'x';
  setenv("ARBOR_LANGUAGE", "deu", 1);
  // With size 0 the result still tells that the string exists, though nothing is copied.
  EXPECT_TRUE(plat::GetProfileString("Intl", "sLanguage", "enu", &untouched, 0));
  EXPECT_EQ(untouched, 'x');
  unsetenv("ARBOR_LANGUAGE");
}

TEST(Profile, OtherIntlKeysComeFromTheirOwnVariables) {
  // The section and key vary in case while the variable's name is in capitals throughout. The last
  // two rows set a variable that a lookup ignoring the section, or accepting an empty key, would
  // find.
  struct Case {
    const char* variable;  // set to `value` for the case; null: none set
    const char* value;
    const char* section;
    const char* key;
    bool found;
    const char* text;
  } cases[] = {
      {"ARBOR_INTL_SDATE", ".", "intl", "sDate", true, "."},
      {"ARBOR_INTL_IDATE", "2", "Intl", "IDATE", true, "2"},
      {"ARBOR_INTL_S1159", "", "Intl", "s1159", false, "AM"},  // empty: no value
      {nullptr, nullptr, "Intl", "sTime", false, "AM"},
      {"ARBOR_INTL_STIME", ":", "Windows", "sTime", false, "AM"},  // another section
      {"ARBOR_INTL_", "x", "Intl", "", false, "AM"},              // no key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    if (c.variable) setenv(c.variable, c.value, 1);
    char buffer[8];
    EXPECT_EQ(plat::GetProfileString(c.section, c.key, "AM", buffer, sizeof buffer), c.found);
    EXPECT_STREQ(buffer, c.text);
    // Unset at once, so that no later case sees this value.
    if (c.variable) unsetenv(c.variable);
  }
}

}  // namespace
