#pragma once
// The survey password as the survey file keeps it: a salted PBKDF2 hash with
// a tag, in the same text field where older files hold the clear text.
#include <string>

// "$pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".
std::string HashSurveyPassword(const std::string& clearText);
bool IsHashedSurveyPassword(const std::string& stored);
// The typed text against the stored field (hashed or, from an older file,
// clear), in constant time for a given stored length; exact bytes, case-sensitive.
bool CheckSurveyPassword(const std::string& typed, const std::string& stored);
