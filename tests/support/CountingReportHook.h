#pragma once
// Catches the reports made while it lives and counts them, so that a test can check that a fault
// was reported (and keep the output quiet). Pushed on construction, popped on destruction.

#include "core/ReportHook.h"

namespace kiln_test {

class CountingReportHook final : public hvn::ReportHook {
public:
    CountingReportHook() : m_previous(hvn::PushReportHook(this)) {}
    ~CountingReportHook() override { hvn::PopReportHook(m_previous); }
    CountingReportHook(const CountingReportHook&) = delete;
    CountingReportHook& operator=(const CountingReportHook&) = delete;

    void Report(const char*, const char*, int, const char*, va_list) override { ++reports; }

    int reports = 0;

private:
    hvn::ReportHook* m_previous;
};

} // namespace kiln_test
