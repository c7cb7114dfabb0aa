/*
 * Fills the branch list from a JSON packet and binds its data source; each of the four rows starts
 * with a null mark.
 */
#include "fixtures.h"

namespace erp::framework::test {

Branches::Branches() {
    source.setDataSet(&set);
    set.loadFromJson(R"({"fields":[{"name":"IDMARCADO","type":"string","size":1},
        {"name":"CDFILIAL","type":"string","size":4},{"name":"NMFILIAL","type":"string","size":30}],
        "rows":[[null,"0001","Matriz"],[null,"0002","Centro"],[null,"0003","Norte"],[null,"0010","Sul"]]})");
}

}  // namespace erp::framework::test
