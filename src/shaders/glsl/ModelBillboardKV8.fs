// Billboards of physically based materials draw as the others: albedo texel x vertex colour.
#include"ModelBillboard.fs"
