#include "gpu/common/medium_tables.h"

#include "gpu/common/binary_input.h"
#include "gpu/common/size_product.h"

void medium_file_needs(long long cells, int ndmap, TableFileNeed needs[medium_table_files]) {
    const TableFileNeed in_reading_order[medium_table_files] = {
        {"d.dat", 18, false},     {"dmap.dat", size_product(18, ndmap), true}, {"dcmap.dat", cells, true},
        {"c.dat", cells, false},  {"rho.dat", cells, true},                    {"K.dat", cells, true},
        {"beta.dat", cells, true},
    };
    for (int i = 0; i < medium_table_files; ++i)
        needs[i] = in_reading_order[i];
}

bool allocate_medium_tables(int nX, int plane, int ndmap, MediumTables* t) {
    const long long cells = static_cast<long long>(nX) * plane;
    *t = MediumTables{};
    float*** const maps[] = {&t->c, &t->rho, &t->K, &t->beta};
    const char* const map_names[] = {"c", "rho", "K", "beta"};
    for (int i = 0; i < 4; ++i) {
        *maps[i] = allocate_f_2d(nX, plane);
        if (!table_allocated(*maps[i], map_names[i], cells))
            return false;
    }
    t->d = allocate_f_2d(9, 2);
    if (!table_allocated(t->d, "d", 18))
        return false;
    t->dmap = allocate_f_3d(9, 2, ndmap);
    if (!table_allocated(t->dmap, "dmap", 18LL * ndmap))
        return false;
    t->dcmap = allocate_i_2d(nX, plane);
    return table_allocated(t->dcmap, "dcmap", cells);
}

void read_medium_tables(const MediumTables& t, int cells, int ndmap, TableReadFailures* failures) {
    read_float_table("d.dat", t.d[0], 18, table_unused, failures);
    read_float_table("dmap.dat", t.dmap[0][0], 18 * ndmap, table_used, failures);
    read_int_table("dcmap.dat", t.dcmap[0], cells, failures);
    read_float_table("c.dat", t.c[0], cells, table_unused, failures);
    read_float_table("rho.dat", t.rho[0], cells, table_used, failures);
    read_float_table("K.dat", t.K[0], cells, table_used, failures);
    read_float_table("beta.dat", t.beta[0], cells, table_used, failures);
}

bool check_finite_medium(const MediumTables& t, long long cells, int ndmap) {
    bool all_pass = check_finite_values("dmap.dat", t.dmap[0][0], size_product(18, ndmap));
    all_pass = check_finite_values("rho.dat", t.rho[0], cells) && all_pass;
    all_pass = check_finite_values("K.dat", t.K[0], cells) && all_pass;
    return check_finite_values("beta.dat", t.beta[0], cells) && all_pass;
}
