#pragma once
// Small data sets for the framework's tests.

#include "host/data/dataset.h"

#include <memory>

namespace erp::framework::test {

// A branch list: IDMARCADO (mark), CDFILIAL (key), NMFILIAL (name), in this packet order:
// 0001 Matriz, 0002 Centro, 0003 Norte, 0010 Sul.
struct Branches {
    Branches();
    erp::data::ClientDataSet set;
    erp::data::DataSource source;
};

}  // namespace erp::framework::test
