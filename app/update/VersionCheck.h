#pragma once
// The update check's rules, apart from the application object so they can be
// tested as tables. CVarnokApp::CheckForUpdates puts them together.
#include <functional>
#include <string>
#include <vector>

enum class UpdateOffer { None, Released, Beta };

// Start-up: whether the remembered dates already show something newer than
// the build; -1 for a check type other than 0..2.
int RememberedDatesShowNewer(int checkType, double released, double beta, double build);
// What to offer once the info files were read.
UpdateOffer ChooseUpdateOffer(int checkType, double released, double beta, double build);

// The question put to the user; info is the chosen file's three lines.
std::string UpdateOfferText(const std::vector<std::string>& info, bool infoIsBeta, const std::string& version,
                            const std::string& buildDate, bool programIsBeta);

// An address read over plain FTP is handed to the desktop only with one of
// these schemes: http, https, ftp.
bool IsDownloadAddress(const std::string& url);

// Whether the system has a route to the internet (a default route that is up).
bool IsInternetConnected();
// The same decision on the texts of /proc/net/route and /proc/net/ipv6_route.
bool HasDefaultRoute(const std::string& ipv4Routes, const std::string& ipv6Routes);
// Tests answer the question themselves; nullptr restores the system's answer.
void SetInternetConnectedProbe(std::function<bool()> probe);
