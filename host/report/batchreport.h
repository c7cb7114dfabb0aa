#pragma once
// A report run without a window: the plain entry point a module may export beside IniProc so that the
// client writes one of its reports straight to a file (erp-client --report). The request is a plain C
// structure of UTF-8 texts, so that the boundary between the client and the plug-in stays small.
//
//   extern "C" int RelProc(const ErpReportRequest* request);
//
// The module runs its own screens hidden with the request's choices, with the same checks and messages as
// an operator gets; a refusal is shown through the host services (HostServices::showError) and writes no file.

extern "C" {

// The layout version of ErpReportRequest; a module refuses a request of another version.
#define ERP_REPORT_REQUEST_VERSION 1

enum ErpReportTarget { ErpReportText = 0, ErpReportPdf = 1 };

struct ErpReportRequest {
    int version;           // ERP_REPORT_REQUEST_VERSION
    const char* code;      // report code, e.g. "SDX35001"
    const char* output;    // the file to write
    int target;            // ErpReportTarget
    const char* branches;  // "T" (all the operator's branches) or branch codes joined by ","
    const char* statuses;  // the RNF statuses wanted, among the letters P, I and R ("" for none)
    const char* from;      // first day "YYYY-MM-DD", "" when not given
    const char* to;        // last day "YYYY-MM-DD", "" when not given
};

// What RelProc answers.
enum ErpReportResult {
    ErpReportWritten = 0,     // the file has been written
    ErpReportRefused = 1,     // a check or a call failed; the reason has been shown
    ErpReportBadRequest = 2,  // null request or another layout version
};

// The entry point's type, as the client resolves it by the name "RelProc".
typedef int (*ErpRelProc)(const ErpReportRequest* request);
}
