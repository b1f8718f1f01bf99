#!/usr/bin/env python3
"""What a shell run on a terminal says at its end, and what it says elsewhere.

usage: runsummary_test.py LEAFPRESS_BIN WORK_DIR

A small store with warnings (products without a picture, a category field
without value), a failed page and products whose template does not resolve runs
with standard error on a pseudo-terminal: standard error ends with the grouped
summary and the --check command. The same run with standard error on a pipe
prints none of it, and standard output (the failed-page list) and the exit status
are the same in both."""
import os
import shutil
import subprocess
import sys

from terminal import run_on_terminal

binary, work = sys.argv[1:3]
shutil.rmtree(work, ignore_errors=True)
failures = 0


def check(ok, message, shown=b""):
    global failures
    if ok:
        print("ok   " + message)
    else:
        failures += 1
        print("FAIL " + message + (": %r" % shown if shown else ""))


def write(path, text):
    path = os.path.join(work, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


write("bin/tvstore.cfg",
      "AllowPagegen\tYes\nPageGenDynamicProductPages\tNo\nPageGenTmpltSet\tshop\nStoreDir\t/store\n"
      "ProductDatabase\t../data/products.txt\nPageGenTemplateDir\t../templates\nShopName\tTest Shop\n"
      "ShoppingCartDirectory\t%s/cart\n" % work)
# A1 and B2 have no picture; C3 and D4 name a product page the set does not have,
# E5 names none; the category "Mugs" has no BANNER.
write("data/products.txt",
      "SKU\tNAME\tGRAPHIC\tTILLVANECATEGORY\tTILLVANETEMPLATE\n"
      "A1\tWidget\tNA\tMugs\tProduct\nB2\tGadget\tNA\tMugs\tProduct\nF6\tGizmo\tf6.gif\tCups\tProduct\n"
      "C3\tCup\tc3.gif\tCups\tGift\nD4\tBowl\td4.gif\tCups\tGift\nE5\tPlate\te5.gif\tCups\t\n")
write("data/products.cdb", "TILLVANECATEGORY\tBANNER\nCups\tcups.gif\nMugs\tNA\n")
write("templates/shop.cfg",
      "ShopHomePage1\tHome;shop/home.html;index.html\nProductPage1\tProduct;shop/product.html\n"
      "SitePage1\tAbout;shop/missing.html;about.html\nDefaultProductGraphic\timages/none.gif\n")
write("templates/shop/home.html",
      "<!-- PAGEGEN_CATEGORYLIST_BEGIN CategoryTemplate=shop/cat.html -->[%%CATEGORY.BANNER%%]"
      "<!-- PAGEGEN_CATEGORYLIST_END -->\n")
write("templates/shop/cat.html", "<h1>%%CATEGORY.BANNER%%</h1>\n")
write("templates/shop/product.html", "<p>%%PRODUCT.NAME%% <img src=\"%%PRODUCT.GRAPHIC%%\"></p>\n")
os.makedirs(os.path.join(work, "cart"))
os.symlink(binary, os.path.join(work, "bin/leafpress"))
args = ["./leafpress", "-s", "0", "-c", "tvstore.cfg", "-o", "../htdocs"]
env = {k: v for k, v in os.environ.items() if k not in ("GATEWAY_INTERFACE", "QUERY_STRING")}
cwd = os.path.join(work, "bin")


def on_terminal(args):
    """Runs with standard error on a pseudo-terminal: standard output, what the terminal showed, the status."""
    shown, out, status = run_on_terminal(args, cwd, env, subprocess.PIPE)
    return out, shown, status


out, shown, status = on_terminal(args)
piped = subprocess.run(args, cwd=cwd, capture_output=True, env=env)
summary = ("leafpress: 1 \u00d7 -7 a template file could not be opened: about.html\n"
           "leafpress: 2 \u00d7 -18 category field without value %%CATEGORY.BANNER%% on 1 page\n"
           "leafpress: 2 \u00d7 -19 missing picture %%PRODUCT.GRAPHIC%% on 2 products\n"
           "leafpress: 1 product without \"TILLVANETEMPLATE\" left out, the set has no default product page: E5\n"
           "leafpress: 2 products whose \"TILLVANETEMPLATE\" Gift is not in the template set left out, the set has "
           "no default product page: C3, D4\n"
           "leafpress: ./leafpress --check -c tvstore.cfg looks at the store's templates and databases\n").encode()
check(shown.endswith(summary), "standard error on a terminal ends with the grouped summary", shown)
check(summary not in piped.stderr and "\u00d7".encode() not in piped.stderr and b"--check" not in piped.stderr,
      "standard error on a pipe has no summary", piped.stderr)
check(out == piped.stdout and status == piped.returncode,
      "standard output and the status are the same on a terminal and a pipe (%d)" % status)
check(b"A1\t-19" in out and b"about.html\t-7" in out and b"C3" not in out,
      "the failed-page list is the run's own", out)

# Warnings only: a category field without value on the shop home page is no failure of the
# run (the page is written), but it is the run's result.
write("templates/shop.cfg",
      "ShopHomePage1\tHome;shop/home.html;index.html\nProductPage1\tProduct;shop/product.html\n"
      "DefaultProductPage\tDefault;shop/product.html\n")
piped = subprocess.run(args, cwd=cwd, capture_output=True, env=env)
check(piped.returncode == 238 and piped.stderr == b"" and piped.stdout.endswith(b"index.html\t-18\n"),
      "a run with warnings only ends with -18 and says nothing on a pipe", piped.stderr + piped.stdout)

# A store without problems says nothing more on a terminal.
write("templates/shop/product.html", "<p>%%PRODUCT.NAME%%</p>\n")
write("templates/shop/home.html", "<html><!-- PAGEGEN_STORENAME --></html>\n")
out, shown, status = on_terminal(args)
check(status == 0 and out == b"" and shown == b"", "a healthy store: nothing on either stream", shown)
sys.exit(1 if failures else 0)
