#pragma once
// The card check asks the server whether its files changed since they were
// last fetched, and fetches nothing that did not (a 304). That takes the
// kept file beside its record, and the points run's check deletes the staged
// point data once they are on the card; their records stay. The card's own
// copy then stands in: when it holds exactly the bytes the record's SHA-256
// describes (what the server sent last time), it is put into the staging
// folder as the kept file, and the download asks about it as about any other.
// The card is only read.
#include <string>

// True when the staged file at stagedPath now holds the card's file at
// cardPath, which matched the record kept for stagedPath (of url, over http
// or https). Nothing is
// done where a staged file is there already, where no complete record of
// url is kept, or where the card's file differs.
bool TakeCardCopyAsKept(const std::string& cardPath, const std::string& stagedPath, const std::string& url);
