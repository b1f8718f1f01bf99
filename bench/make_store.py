#!/usr/bin/env python3
"""Writes a deterministic synthetic store of N products for leafpress.

usage: make_store.py N DIR [--layout plain|demo|sidebar]

DIR receives bin/tvstore.cfg (paths relative to bin/, where leafpress is
linked), data/products.txt and data/products.cdb (20 departments), and the
template set templates/bench.cfg with its templates:
  plain    one product page per product and a shop home page listing every
           product, 50 to a page
  demo     as plain, and the home page also carries a department list that
           writes one page per department (each listing its products, 12 to a
           page), as the demo store is laid out
  sidebar  as plain, and every product page carries a department list that
           names a department template
Product i is the same for every N.
"""
import os
import random
import sys

DEPARTMENTS = [
    "Garden Tools", "Kitchen", "Lighting", "Bath", "Bedding", "Camping", "Cycling", "Office",
    "Toys", "Pet Supplies", "Hardware", "Paint", "Storage", "Flooring", "Plumbing",
    "Electrical", "Outdoor Furniture", "Seasonal", "Cleaning", "Workshop",
]
COLOURS = ["Red", "Green", "Blue", "Black", "White", "Grey", "Yellow", "Orange", "Brown", "Silver"]
WORDS = ("sturdy compact classic folding light rustic modern handmade portable quiet bright slim "
         "rugged soft oak pine walnut steel brass linen wool cotton bowl lamp stool crate basket "
         "kettle brush rack shelf hook the and with for from in of made by our small workshop").split()
FIELDS = ["SKU", "NAME", "PRICE", "DESCRIPTION", "GRAPHIC", "THUMBNAIL", "TILLVANECATEGORY",
          "TILLVANETEMPLATE", "WEIGHT", "COLOR"]


def product(i):
    r = random.Random(i * 7919 + 13)
    name = " ".join(w.capitalize() for w in r.sample(WORDS[:24], 3)) + f" {i}"
    desc = " ".join(r.choice(WORDS) for _ in range(60)).capitalize() + "."
    return [f"SKU{i:06d}", name, f"{r.randint(100, 99999) / 100:.2f}", desc,
            f"/store/images/p{i % 97}.jpg", f"/store/images/t{i % 97}.jpg",
            DEPARTMENTS[i % len(DEPARTMENTS)], "Standard", f"{r.randint(1, 400) / 10:.1f}",
            r.choice(COLOURS)]


HEAD = """<!DOCTYPE HTML>
<HTML>
<HEAD>
<TITLE>{title} - <!-- PAGEGEN_STORENAME --></TITLE>
<LINK REL="stylesheet" HREF="/store/style.css">
</HEAD>
<BODY>
<DIV CLASS="header"><A HREF="/store/index.html"><!-- PAGEGEN_STORENAME --></A></DIV>
"""
FOOT = """<DIV CLASS="footer"><P>Copyright <!-- PAGEGEN_STORENAME --></P></DIV>
</BODY>
</HTML>
"""
DEPT_LIST = """<DIV CLASS="departments"><!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=bench/dept.html -->
<A HREF="PG_CATEGORYFILE#">%%CATEGORY.TILLVANECATEGORY%%</A><!-- PAGEGEN_CATEGORYLIST_END -->
</DIV>
"""
PRODUCT = """<DIV CLASS="crumbs"><A HREF="PG_CATEGORYFILE#">%%PRODUCT.TILLVANECATEGORY%%</A> &gt; %%PRODUCT.NAME%%</DIV>
<H1>%%PRODUCT.NAME%%</H1>
<A HREF="%%PRODUCT.GRAPHIC%%"><IMG SRC="%%PRODUCT.THUMBNAIL%%" ALT="%%PRODUCT.NAME%%"></A>
<TABLE CLASS="facts">
<TR><TH>Item number</TH><TD>%%PRODUCT.SKU%%</TD></TR>
<TR><TH>Price</TH><TD>%%PRODUCT.PRICE%%</TD></TR>
<TR><TH>Weight</TH><TD>%%PRODUCT.WEIGHT%% kg</TD></TR>
<TR><TH>Colour</TH><TD>%%PRODUCT.COLOR%%</TD></TR>
</TABLE>
<P CLASS="description">%%PRODUCT.DESCRIPTION%%</P>
<FORM METHOD="POST" ACTION="USERPROG#cart"><INPUT TYPE="hidden" NAME="sku" VALUE="%%PRODUCT.SKU%%"></FORM>
"""
LIST = """<DIV CLASS="list"><!-- PAGEGEN_PRODUCTLIST_BEGIN MaxPerPage={per} -->
<P><A HREF="PG_PRODUCTFILE#"><IMG SRC="%%PRODUCT.THUMBNAIL%%" ALT=""></A> <A HREF="PG_PRODUCTFILE#">%%PRODUCT.NAME%%</A> %%PRODUCT.PRICE%%</P><!-- PAGEGEN_PRODUCTLIST_END -->
</DIV>
"""


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    layout = "plain"
    if "--layout" in sys.argv:
        layout = sys.argv[sys.argv.index("--layout") + 1]
        args.remove(layout)
    if len(args) != 2 or layout not in ("plain", "demo", "sidebar"):
        sys.exit(__doc__)
    n, root = int(args[0]), args[1]
    for d in ("bin", "data", "templates/bench"):
        os.makedirs(os.path.join(root, d), exist_ok=True)
    with open(os.path.join(root, "data/products.txt"), "w") as f:
        f.write("\t".join(FIELDS) + "\n")
        for i in range(1, n + 1):
            f.write("\t".join(product(i)) + "\n")
    with open(os.path.join(root, "data/products.cdb"), "w") as f:
        f.write("TILLVANECATEGORY\tTITLE\n")
        for d in DEPARTMENTS:
            f.write(f"{d}\tAll of {d.lower()}\n")
    with open(os.path.join(root, "bin/tvstore.cfg"), "w") as f:
        f.write("AllowPagegen\ty\nPageGenDynamicProductPages\tno\nAllowIndex\tn\n"
                "ShoppingCartDirectory\t.\nStoreDir\t/store\nPageGenTmpltSet\tbench\n"
                "PageGenTemplateDir\t../templates\nProductDatabase\t../data/products.txt\n"
                "ShopName\tHarbour Lane Goods\nCurrency\tEUR\nCGIBinDirectory\t/cgi-bin\n"
                "TillvaneName\ttillvane\n")
    with open(os.path.join(root, "templates/bench.cfg"), "w") as f:
        f.write("StyleName\tBenchmark\nProductPage1\tStandard;bench/product.html\n"
                "ShopHomePage1\tHome;bench/home.html;index.html\n")
    home = HEAD.format(title="All products") + (DEPT_LIST if layout == "demo" else "")
    home += "<H1>All products</H1>\n" + LIST.format(per=50) + FOOT
    prod = HEAD.format(title="%%PRODUCT.NAME%%") + (DEPT_LIST if layout == "sidebar" else "")
    prod += PRODUCT + FOOT
    dept = HEAD.format(title="%%CATEGORY.TILLVANECATEGORY%%") + "<H1>%%CATEGORY.TITLE%%</H1>\n"
    dept += LIST.format(per=12) + FOOT
    for name, text in (("home", home), ("product", prod), ("dept", dept)):
        with open(os.path.join(root, f"templates/bench/{name}.html"), "w") as f:
            f.write(text)


if __name__ == "__main__":
    main()
