#pragma once
// Whether anything answers at a URL's host and port at all, before a
// download tries it: a plain TCP connect, within the connect time limit per
// address.
#include <string>

bool IsReachable(const std::string& url);
