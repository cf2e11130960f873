#pragma once
// Every file asked for over HTTPS first, on the host and port the program
// names for its HTTPS file: a file the listed address offers over plain HTTP
// comes over HTTPS wherever the server has it there.
//   HTTPS answers 200 (or a kept copy is current, or resumed): fetched over
//     HTTPS, and the host is remembered as serving that path (HttpsMemory).
//   HTTPS answers 404: the listed http:// address, unless that host has
//     served that path over HTTPS before (then the 404 is the answer).
//   The HTTPS connection or its TLS fails: a failure if that host has ever
//     served anything over HTTPS (someone blocks or intercepts TLS); only a
//     host never seen over HTTPS is asked at the listed http:// address.
//   Any other answer over HTTPS is the answer.
// A record kept from one scheme is used for the other only where the
// server's answer carries the validators it names (see KeptDownload).
#include "net/HttpDownload.h"

#include <string>

// As DownloadFile, for the listed url (http or https); outcome tells which
// scheme fetched the file and why not HTTPS.
int DownloadHttpsFirst(const std::string& url, const std::string& localPath, const std::atomic<BOOL>* abortFlag,
                       const DownloadProgress& progress, DownloadOutcome* outcome, const DownloadErrorShow& showError,
                       long stallSeconds, long long ceiling);
