#include "orbit/sgp4.h"

#include <cmath>
#include <numbers>

namespace nixa::orbit {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double twopi = 2.0 * pi;
constexpr double deg2rad = pi / 180.0;
constexpr double x2o3 = 2.0 / 3.0;
constexpr double xpdotp = 1440.0 / twopi;  // rev/day per rad/min

// Earth radii per minute: the unit of time in which mu is one.
const double xke = 60.0 / std::sqrt(Wgs72::radiusearthkm * Wgs72::radiusearthkm * Wgs72::radiusearthkm / Wgs72::mu);
const double vkmpersec = Wgs72::radiusearthkm * xke / 60.0;
constexpr double j2 = Wgs72::j2;
constexpr double j4 = Wgs72::j4;
constexpr double j3oj2 = Wgs72::j3oj2;

// The lunar-solar terms that dscom works out and dpper and dsinit use.
struct DsCom {
    double snodm, cnodm, sinim, cosim, sinomm, cosomm, day, em, emsq, gam, rtemsq;
    double s1, s2, s3, s4, s5, s6, s7, ss1, ss2, ss3, ss4, ss5, ss6, ss7;
    double sz1, sz2, sz3, sz11, sz12, sz13, sz21, sz22, sz23, sz31, sz32, sz33;
    double z1, z2, z3, z11, z12, z13, z21, z22, z23, z31, z32, z33;
    double nm;
};

// What initl works out for sgp4init.
struct Initl {
    double ainv, ao, con42, cosio, cosio2, eccsq, omeosq, posq, rp, rteosq, sinio;
};

Initl initl(Sgp4Model& m)
{
    Initl o{};
    o.eccsq = m.ecco * m.ecco;
    o.omeosq = 1.0 - o.eccsq;
    o.rteosq = std::sqrt(o.omeosq);
    o.cosio = std::cos(m.inclo);
    o.cosio2 = o.cosio * o.cosio;

    // Un-Kozai the mean motion.
    const double ak = std::pow(xke / m.no_kozai, x2o3);
    const double d1 = 0.75 * j2 * (3.0 * o.cosio2 - 1.0) / (o.rteosq * o.omeosq);
    double del = d1 / (ak * ak);
    const double adel = ak * (1.0 - del * del - del * (1.0 / 3.0 + 134.0 * del * del / 81.0));
    del = d1 / (adel * adel);
    m.no_unkozai = m.no_kozai / (1.0 + del);

    o.ao = std::pow(xke / m.no_unkozai, x2o3);
    o.sinio = std::sin(m.inclo);
    const double po = o.ao * o.omeosq;
    o.con42 = 1.0 - 5.0 * o.cosio2;
    m.con41 = -o.con42 - o.cosio2 - o.cosio2;
    o.ainv = 1.0 / o.ao;
    o.posq = po * po;
    o.rp = o.ao * (1.0 - m.ecco);
    m.method = 'n';
    m.gsto = Gstime(m.epoch + 2433281.5);
    return o;
}

DsCom dscom(double epoch, double ep, double argpp, double tc, double inclp, double nodep, double np)
{
    constexpr double c1ss = 2.9864797e-6;
    constexpr double c1l = 4.7968065e-7;
    constexpr double zsinis = 0.39785416;
    constexpr double zcosis = 0.91744867;
    constexpr double zcosgs = 0.1945905;
    constexpr double zsings = -0.98088458;

    DsCom c{};
    c.nm = np;
    c.em = ep;
    c.snodm = std::sin(nodep);
    c.cnodm = std::cos(nodep);
    c.sinomm = std::sin(argpp);
    c.cosomm = std::cos(argpp);
    c.sinim = std::sin(inclp);
    c.cosim = std::cos(inclp);
    c.emsq = c.em * c.em;
    const double betasq = 1.0 - c.emsq;
    c.rtemsq = std::sqrt(betasq);

    // The moon's orbit at the epoch.
    c.day = epoch + 18261.5 + tc / 1440.0;
    const double xnodce = std::fmod(4.5236020 - 9.2422029e-4 * c.day, twopi);
    const double stem = std::sin(xnodce);
    const double ctem = std::cos(xnodce);
    const double zcosil = 0.91375164 - 0.03568096 * ctem;
    const double zsinil = std::sqrt(1.0 - zcosil * zcosil);
    const double zsinhl = 0.089683511 * stem / zsinil;
    const double zcoshl = std::sqrt(1.0 - zsinhl * zsinhl);
    c.gam = 5.8351514 + 0.0019443680 * c.day;
    double zx = 0.39785416 * stem / zsinil;
    const double zy = zcoshl * ctem + 0.91744867 * zsinhl * stem;
    zx = std::atan2(zx, zy);
    zx = c.gam + zx - xnodce;
    const double zcosgl = std::cos(zx);
    const double zsingl = std::sin(zx);

    // The sun's terms first, then the moon's.
    double zcosg = zcosgs, zsing = zsings, zcosi = zcosis, zsini = zsinis;
    double zcosh = c.cnodm, zsinh = c.snodm;
    double cc = c1ss;
    const double xnoi = 1.0 / c.nm;
    for (int lsflg = 1; lsflg <= 2; ++lsflg) {
        const double a1 = zcosg * zcosh + zsing * zcosi * zsinh;
        const double a3 = -zsing * zcosh + zcosg * zcosi * zsinh;
        const double a7 = -zcosg * zsinh + zsing * zcosi * zcosh;
        const double a8 = zsing * zsini;
        const double a9 = zsing * zsinh + zcosg * zcosi * zcosh;
        const double a10 = zcosg * zsini;
        const double a2 = c.cosim * a7 + c.sinim * a8;
        const double a4 = c.cosim * a9 + c.sinim * a10;
        const double a5 = -c.sinim * a7 + c.cosim * a8;
        const double a6 = -c.sinim * a9 + c.cosim * a10;

        const double x1 = a1 * c.cosomm + a2 * c.sinomm;
        const double x2 = a3 * c.cosomm + a4 * c.sinomm;
        const double x3 = -a1 * c.sinomm + a2 * c.cosomm;
        const double x4 = -a3 * c.sinomm + a4 * c.cosomm;
        const double x5 = a5 * c.sinomm;
        const double x6 = a6 * c.sinomm;
        const double x7 = a5 * c.cosomm;
        const double x8 = a6 * c.cosomm;

        c.z31 = 12.0 * x1 * x1 - 3.0 * x3 * x3;
        c.z32 = 24.0 * x1 * x2 - 6.0 * x3 * x4;
        c.z33 = 12.0 * x2 * x2 - 3.0 * x4 * x4;
        c.z1 = 3.0 * (a1 * a1 + a2 * a2) + c.z31 * c.emsq;
        c.z2 = 6.0 * (a1 * a3 + a2 * a4) + c.z32 * c.emsq;
        c.z3 = 3.0 * (a3 * a3 + a4 * a4) + c.z33 * c.emsq;
        c.z11 = -6.0 * a1 * a5 + c.emsq * (-24.0 * x1 * x7 - 6.0 * x3 * x5);
        c.z12 = -6.0 * (a1 * a6 + a3 * a5) + c.emsq * (-24.0 * (x2 * x7 + x1 * x8) - 6.0 * (x3 * x6 + x4 * x5));
        c.z13 = -6.0 * a3 * a6 + c.emsq * (-24.0 * x2 * x8 - 6.0 * x4 * x6);
        c.z21 = 6.0 * a2 * a5 + c.emsq * (24.0 * x1 * x5 - 6.0 * x3 * x7);
        c.z22 = 6.0 * (a4 * a5 + a2 * a6) + c.emsq * (24.0 * (x2 * x5 + x1 * x6) - 6.0 * (x4 * x7 + x3 * x8));
        c.z23 = 6.0 * a4 * a6 + c.emsq * (24.0 * x2 * x6 - 6.0 * x4 * x8);
        c.z1 = c.z1 + c.z1 + betasq * c.z31;
        c.z2 = c.z2 + c.z2 + betasq * c.z32;
        c.z3 = c.z3 + c.z3 + betasq * c.z33;
        c.s3 = cc * xnoi;
        c.s2 = -0.5 * c.s3 / c.rtemsq;
        c.s4 = c.s3 * c.rtemsq;
        c.s1 = -15.0 * c.em * c.s4;
        c.s5 = x1 * x3 + x2 * x4;
        c.s6 = x2 * x3 + x1 * x4;
        c.s7 = x2 * x4 - x1 * x3;

        if (lsflg == 1) {
            c.ss1 = c.s1, c.ss2 = c.s2, c.ss3 = c.s3, c.ss4 = c.s4, c.ss5 = c.s5, c.ss6 = c.s6, c.ss7 = c.s7;
            c.sz1 = c.z1, c.sz2 = c.z2, c.sz3 = c.z3;
            c.sz11 = c.z11, c.sz12 = c.z12, c.sz13 = c.z13;
            c.sz21 = c.z21, c.sz22 = c.z22, c.sz23 = c.z23;
            c.sz31 = c.z31, c.sz32 = c.z32, c.sz33 = c.z33;
            zcosg = zcosgl;
            zsing = zsingl;
            zcosi = zcosil;
            zsini = zsinil;
            zcosh = zcoshl * c.cnodm + zsinhl * c.snodm;
            zsinh = c.snodm * zcoshl - c.cnodm * zsinhl;
            cc = c1l;
        }
    }
    return c;
}

// The periodic coefficients dscom leaves for dpper.
void dscomCoefficients(Sgp4Model& m, const DsCom& c)
{
    constexpr double zes = 0.01675;
    constexpr double zel = 0.05490;
    m.zmol = std::fmod(4.7199672 + 0.22997150 * c.day - c.gam, twopi);
    m.zmos = std::fmod(6.2565837 + 0.017201977 * c.day, twopi);

    // Solar.
    m.se2 = 2.0 * c.ss1 * c.ss6;
    m.se3 = 2.0 * c.ss1 * c.ss7;
    m.si2 = 2.0 * c.ss2 * c.sz12;
    m.si3 = 2.0 * c.ss2 * (c.sz13 - c.sz11);
    m.sl2 = -2.0 * c.ss3 * c.sz2;
    m.sl3 = -2.0 * c.ss3 * (c.sz3 - c.sz1);
    m.sl4 = -2.0 * c.ss3 * (-21.0 - 9.0 * c.emsq) * zes;
    m.sgh2 = 2.0 * c.ss4 * c.sz32;
    m.sgh3 = 2.0 * c.ss4 * (c.sz33 - c.sz31);
    m.sgh4 = -18.0 * c.ss4 * zes;
    m.sh2 = -2.0 * c.ss2 * c.sz22;
    m.sh3 = -2.0 * c.ss2 * (c.sz23 - c.sz21);

    // Lunar.
    m.ee2 = 2.0 * c.s1 * c.s6;
    m.e3 = 2.0 * c.s1 * c.s7;
    m.xi2 = 2.0 * c.s2 * c.z12;
    m.xi3 = 2.0 * c.s2 * (c.z13 - c.z11);
    m.xl2 = -2.0 * c.s3 * c.z2;
    m.xl3 = -2.0 * c.s3 * (c.z3 - c.z1);
    m.xl4 = -2.0 * c.s3 * (-21.0 - 9.0 * c.emsq) * zel;
    m.xgh2 = 2.0 * c.s4 * c.z32;
    m.xgh3 = 2.0 * c.s4 * (c.z33 - c.z31);
    m.xgh4 = -18.0 * c.s4 * zel;
    m.xh2 = -2.0 * c.s2 * c.z22;
    m.xh3 = -2.0 * c.s2 * (c.z23 - c.z21);
    m.peo = m.pinco = m.plo = m.pgho = m.pho = 0.0;
}

// Lunar-solar periodics. At initialisation (init) they are only worked out.
void dpper(const Sgp4Model& m, double t, bool init, double& ep, double& inclp, double& nodep, double& argpp,
           double& mp)
{
    constexpr double zns = 1.19459e-5;
    constexpr double zes = 0.01675;
    constexpr double znl = 1.5835218e-4;
    constexpr double zel = 0.05490;

    double zm = init ? m.zmos : m.zmos + zns * t;
    double zf = zm + 2.0 * zes * std::sin(zm);
    double sinzf = std::sin(zf);
    double f2 = 0.5 * sinzf * sinzf - 0.25;
    double f3 = -0.5 * sinzf * std::cos(zf);
    const double ses = m.se2 * f2 + m.se3 * f3;
    const double sis = m.si2 * f2 + m.si3 * f3;
    const double sls = m.sl2 * f2 + m.sl3 * f3 + m.sl4 * sinzf;
    const double sghs = m.sgh2 * f2 + m.sgh3 * f3 + m.sgh4 * sinzf;
    const double shs = m.sh2 * f2 + m.sh3 * f3;

    zm = init ? m.zmol : m.zmol + znl * t;
    zf = zm + 2.0 * zel * std::sin(zm);
    sinzf = std::sin(zf);
    f2 = 0.5 * sinzf * sinzf - 0.25;
    f3 = -0.5 * sinzf * std::cos(zf);
    const double sel = m.ee2 * f2 + m.e3 * f3;
    const double sil = m.xi2 * f2 + m.xi3 * f3;
    const double sll = m.xl2 * f2 + m.xl3 * f3 + m.xl4 * sinzf;
    const double sghl = m.xgh2 * f2 + m.xgh3 * f3 + m.xgh4 * sinzf;
    const double shll = m.xh2 * f2 + m.xh3 * f3;

    double pe = ses + sel;
    double pinc = sis + sil;
    double pl = sls + sll;
    double pgh = sghs + sghl;
    double ph = shs + shll;
    if (init)
        return;

    pe -= m.peo;
    pinc -= m.pinco;
    pl -= m.plo;
    pgh -= m.pgho;
    ph -= m.pho;
    inclp += pinc;
    ep += pe;
    const double sinip = std::sin(inclp);
    const double cosip = std::cos(inclp);

    // At low inclination Lyddane's modification; the choice goes by the perturbed inclination.
    if (inclp >= 0.2) {
        ph /= sinip;
        pgh -= cosip * ph;
        argpp += pgh;
        nodep += ph;
        mp += pl;
    } else {
        const double sinop = std::sin(nodep);
        const double cosop = std::cos(nodep);
        double alfdp = sinip * sinop;
        double betdp = sinip * cosop;
        const double dalf = ph * cosop + pinc * cosip * sinop;
        const double dbet = -ph * sinop + pinc * cosip * cosop;
        alfdp += dalf;
        betdp += dbet;
        nodep = std::fmod(nodep, twopi);
        double xls = mp + argpp + cosip * nodep;
        const double dls = pl + pgh - pinc * nodep * sinip;
        xls += dls;
        const double xnoh = nodep;
        nodep = std::atan2(alfdp, betdp);
        if (std::fabs(xnoh - nodep) > pi)
            nodep += nodep < xnoh ? twopi : -twopi;
        mp += pl;
        argpp = xls - mp - cosip * nodep;
    }
}

// Deep-space secular rates and the resonance terms.
void dsinit(Sgp4Model& m, const DsCom& c, double t, double tc, double eccsq, double xpidot, double& em,
            double& argpm, double& inclm, double& mm, double& nm, double& nodem)
{
    constexpr double q22 = 1.7891679e-6;
    constexpr double q31 = 2.1460748e-6;
    constexpr double q33 = 2.2123015e-7;
    constexpr double root22 = 1.7891679e-6;
    constexpr double root44 = 7.3636953e-9;
    constexpr double root54 = 2.1765803e-9;
    constexpr double rptim = 4.37526908801129966e-3;  // earth rotation, rad/min
    constexpr double root32 = 3.7393792e-7;
    constexpr double root52 = 1.1428639e-7;
    constexpr double znl = 1.5835218e-4;
    constexpr double zns = 1.19459e-5;

    const double sinim = c.sinim, cosim = c.cosim;
    double emsq = c.emsq;

    // 24 h synchronous or 12 h eccentric orbits resonate with the geopotential.
    m.irez = 0;
    if (nm < 0.0052359877 && nm > 0.0034906585)
        m.irez = 1;
    if (nm >= 8.26e-3 && nm <= 9.24e-3 && em >= 0.5)
        m.irez = 2;

    // Solar terms.
    const double ses = c.ss1 * zns * c.ss5;
    const double sis = c.ss2 * zns * (c.sz11 + c.sz13);
    const double sls = -zns * c.ss3 * (c.sz1 + c.sz3 - 14.0 - 6.0 * emsq);
    const double sghs = c.ss4 * zns * (c.sz31 + c.sz33 - 6.0);
    double shs = -zns * c.ss2 * (c.sz21 + c.sz23);
    if (inclm < 5.2359877e-2 || inclm > pi - 5.2359877e-2)
        shs = 0.0;
    if (sinim != 0.0)
        shs = shs / sinim;
    const double sgs = sghs - cosim * shs;

    // Lunar terms.
    m.dedt = ses + c.s1 * znl * c.s5;
    m.didt = sis + c.s2 * znl * (c.z11 + c.z13);
    m.dmdt = sls - znl * c.s3 * (c.z1 + c.z3 - 14.0 - 6.0 * emsq);
    const double sghl = c.s4 * znl * (c.z31 + c.z33 - 6.0);
    double shll = -znl * c.s2 * (c.z21 + c.z23);
    if (inclm < 5.2359877e-2 || inclm > pi - 5.2359877e-2)
        shll = 0.0;
    m.domdt = sgs + sghl;
    m.dnodt = shs;
    if (sinim != 0.0) {
        m.domdt = m.domdt - cosim / sinim * shll;
        m.dnodt = m.dnodt + shll / sinim;
    }

    const double theta = std::fmod(m.gsto + tc * rptim, twopi);
    em = em + m.dedt * t;
    inclm = inclm + m.didt * t;
    argpm = argpm + m.domdt * t;
    nodem = nodem + m.dnodt * t;
    mm = mm + m.dmdt * t;

    if (m.irez == 0)
        return;
    const double aonv = std::pow(nm / xke, x2o3);

    if (m.irez == 2) {
        // The 12 hour resonance.
        const double cosisq = cosim * cosim;
        const double emo = em;
        em = m.ecco;
        const double emsqo = emsq;
        emsq = eccsq;
        const double eoc = em * emsq;
        const double g201 = -0.306 - (em - 0.64) * 0.440;
        double g211, g310, g322, g410, g422, g520, g521, g532, g533;
        if (em <= 0.65) {
            g211 = 3.616 - 13.2470 * em + 16.2900 * emsq;
            g310 = -19.302 + 117.3900 * em - 228.4190 * emsq + 156.5910 * eoc;
            g322 = -18.9068 + 109.7927 * em - 214.6334 * emsq + 146.5816 * eoc;
            g410 = -41.122 + 242.6940 * em - 471.0940 * emsq + 313.9530 * eoc;
            g422 = -146.407 + 841.8800 * em - 1629.014 * emsq + 1083.4350 * eoc;
            g520 = -532.114 + 3017.977 * em - 5740.032 * emsq + 3708.2760 * eoc;
        } else {
            g211 = -72.099 + 331.819 * em - 508.738 * emsq + 266.724 * eoc;
            g310 = -346.844 + 1582.851 * em - 2415.925 * emsq + 1246.113 * eoc;
            g322 = -342.585 + 1554.908 * em - 2366.899 * emsq + 1215.972 * eoc;
            g410 = -1052.797 + 4758.686 * em - 7193.992 * emsq + 3651.957 * eoc;
            g422 = -3581.690 + 16178.110 * em - 24462.770 * emsq + 12422.520 * eoc;
            if (em > 0.715)
                g520 = -5149.66 + 29936.92 * em - 54087.36 * emsq + 31324.56 * eoc;
            else
                g520 = 1464.74 - 4664.75 * em + 3763.64 * emsq;
        }
        if (em < 0.7) {
            g533 = -919.22770 + 4988.6100 * em - 9064.7700 * emsq + 5542.21 * eoc;
            g521 = -822.71072 + 4568.6173 * em - 8491.4146 * emsq + 5337.524 * eoc;
            g532 = -853.66600 + 4690.2500 * em - 8624.7700 * emsq + 5341.4 * eoc;
        } else {
            g533 = -37995.780 + 161616.52 * em - 229838.20 * emsq + 109377.94 * eoc;
            g521 = -51752.104 + 218913.95 * em - 309468.16 * emsq + 146349.42 * eoc;
            g532 = -40023.880 + 170470.89 * em - 242699.48 * emsq + 115605.82 * eoc;
        }
        const double sini2 = sinim * sinim;
        const double f220 = 0.75 * (1.0 + 2.0 * cosim + cosisq);
        const double f221 = 1.5 * sini2;
        const double f321 = 1.875 * sinim * (1.0 - 2.0 * cosim - 3.0 * cosisq);
        const double f322 = -1.875 * sinim * (1.0 + 2.0 * cosim - 3.0 * cosisq);
        const double f441 = 35.0 * sini2 * f220;
        const double f442 = 39.3750 * sini2 * sini2;
        const double f522 =
            9.84375 * sinim * (sini2 * (1.0 - 2.0 * cosim - 5.0 * cosisq) + 0.33333333 * (-2.0 + 4.0 * cosim + 6.0 * cosisq));
        const double f523 =
            sinim * (4.92187512 * sini2 * (-2.0 - 4.0 * cosim + 10.0 * cosisq) + 6.56250012 * (1.0 + 2.0 * cosim - 3.0 * cosisq));
        const double f542 = 29.53125 * sinim * (2.0 - 8.0 * cosim + cosisq * (-12.0 + 8.0 * cosim + 10.0 * cosisq));
        const double f543 = 29.53125 * sinim * (-2.0 - 8.0 * cosim + cosisq * (12.0 + 8.0 * cosim - 10.0 * cosisq));
        const double xno2 = nm * nm;
        const double ainv2 = aonv * aonv;
        double temp1 = 3.0 * xno2 * ainv2;
        double temp = temp1 * root22;
        m.d2201 = temp * f220 * g201;
        m.d2211 = temp * f221 * g211;
        temp1 = temp1 * aonv;
        temp = temp1 * root32;
        m.d3210 = temp * f321 * g310;
        m.d3222 = temp * f322 * g322;
        temp1 = temp1 * aonv;
        temp = 2.0 * temp1 * root44;
        m.d4410 = temp * f441 * g410;
        m.d4422 = temp * f442 * g422;
        temp1 = temp1 * aonv;
        temp = temp1 * root52;
        m.d5220 = temp * f522 * g520;
        m.d5232 = temp * f523 * g532;
        temp = 2.0 * temp1 * root54;
        m.d5421 = temp * f542 * g521;
        m.d5433 = temp * f543 * g533;
        m.xlamo = std::fmod(m.mo + m.nodeo + m.nodeo - theta - theta, twopi);
        m.xfact = m.mdot + m.dmdt + 2.0 * (m.nodedot + m.dnodt - rptim) - m.no_unkozai;
        em = emo;
        emsq = emsqo;
    }
    if (m.irez == 1) {
        // The synchronous (24 hour) resonance.
        const double g200 = 1.0 + emsq * (-2.5 + 0.8125 * emsq);
        const double g310 = 1.0 + 2.0 * emsq;
        const double g300 = 1.0 + emsq * (-6.0 + 6.60937 * emsq);
        const double f220 = 0.75 * (1.0 + cosim) * (1.0 + cosim);
        const double f311 = 0.9375 * sinim * sinim * (1.0 + 3.0 * cosim) - 0.75 * (1.0 + cosim);
        double f330 = 1.0 + cosim;
        f330 = 1.875 * f330 * f330 * f330;
        m.del1 = 3.0 * nm * nm * aonv * aonv;
        m.del2 = 2.0 * m.del1 * f220 * g200 * q22;
        m.del3 = 3.0 * m.del1 * f330 * g300 * q33 * aonv;
        m.del1 = m.del1 * f311 * g310 * q31 * aonv;
        m.xlamo = std::fmod(m.mo + m.nodeo + m.argpo - theta, twopi);
        m.xfact = m.mdot + xpidot - rptim + m.dmdt + m.domdt + m.dnodt - m.no_unkozai;
    }
    m.xli = m.xlamo;
    m.xni = m.no_unkozai;
    m.atime = 0.0;
    nm = m.no_unkozai;  // plus dndt, which is zero here
}

// Deep-space secular effects and the resonance integration to t.
void dspace(Sgp4Model& m, double t, double& em, double& argpm, double& inclm, double& mm, double& nodem, double& nm)
{
    constexpr double fasx2 = 0.13130908;
    constexpr double fasx4 = 2.8843198;
    constexpr double fasx6 = 0.37448087;
    constexpr double g22 = 5.7686396;
    constexpr double g32 = 0.95240898;
    constexpr double g44 = 1.8014998;
    constexpr double g52 = 1.0508330;
    constexpr double g54 = 4.4108898;
    constexpr double rptim = 4.37526908801129966e-3;
    constexpr double stepp = 720.0;
    constexpr double stepn = -720.0;
    constexpr double step2 = 259200.0;

    double dndt = 0.0;
    const double theta = std::fmod(m.gsto + t * rptim, twopi);
    em = em + m.dedt * t;
    inclm = inclm + m.didt * t;
    argpm = argpm + m.domdt * t;
    nodem = nodem + m.dnodt * t;
    mm = mm + m.dmdt * t;

    if (m.irez == 0)
        return;

    // Restart from the epoch when t lies behind the integrator or on the other side of it.
    if (m.atime == 0.0 || t * m.atime <= 0.0 || std::fabs(t) < std::fabs(m.atime)) {
        m.atime = 0.0;
        m.xni = m.no_unkozai;
        m.xli = m.xlamo;
    }
    const double delt = t > 0.0 ? stepp : stepn;

    double ft = 0.0, xndt = 0.0, xldot = 0.0, xnddt = 0.0;
    for (;;) {
        if (m.irez != 2) {
            xndt = m.del1 * std::sin(m.xli - fasx2) + m.del2 * std::sin(2.0 * (m.xli - fasx4)) +
                   m.del3 * std::sin(3.0 * (m.xli - fasx6));
            xldot = m.xni + m.xfact;
            xnddt = m.del1 * std::cos(m.xli - fasx2) + 2.0 * m.del2 * std::cos(2.0 * (m.xli - fasx4)) +
                    3.0 * m.del3 * std::cos(3.0 * (m.xli - fasx6));
            xnddt = xnddt * xldot;
        } else {
            const double xomi = m.argpo + m.argpdot * m.atime;
            const double x2omi = xomi + xomi;
            const double x2li = m.xli + m.xli;
            xndt = m.d2201 * std::sin(x2omi + m.xli - g22) + m.d2211 * std::sin(m.xli - g22) +
                   m.d3210 * std::sin(xomi + m.xli - g32) + m.d3222 * std::sin(-xomi + m.xli - g32) +
                   m.d4410 * std::sin(x2omi + x2li - g44) + m.d4422 * std::sin(x2li - g44) +
                   m.d5220 * std::sin(xomi + m.xli - g52) + m.d5232 * std::sin(-xomi + m.xli - g52) +
                   m.d5421 * std::sin(xomi + x2li - g54) + m.d5433 * std::sin(-xomi + x2li - g54);
            xldot = m.xni + m.xfact;
            xnddt = m.d2201 * std::cos(x2omi + m.xli - g22) + m.d2211 * std::cos(m.xli - g22) +
                    m.d3210 * std::cos(xomi + m.xli - g32) + m.d3222 * std::cos(-xomi + m.xli - g32) +
                    m.d5220 * std::cos(xomi + m.xli - g52) + m.d5232 * std::cos(-xomi + m.xli - g52) +
                    2.0 * (m.d4410 * std::cos(x2omi + x2li - g44) + m.d4422 * std::cos(x2li - g44) +
                           m.d5421 * std::cos(xomi + x2li - g54) + m.d5433 * std::cos(-xomi + x2li - g54));
            xnddt = xnddt * xldot;
        }
        if (std::fabs(t - m.atime) < stepp) {
            ft = t - m.atime;
            break;
        }
        m.xli = m.xli + xldot * delt + xndt * step2;
        m.xni = m.xni + xndt * delt + xnddt * step2;
        m.atime = m.atime + delt;
    }

    nm = m.xni + xndt * ft + xnddt * ft * ft * 0.5;
    const double xl = m.xli + xldot * ft + xndt * ft * ft * 0.5;
    if (m.irez != 1)
        mm = xl - 2.0 * nodem + 2.0 * theta;
    else
        mm = xl - nodem - argpm + theta;
    dndt = nm - m.no_unkozai;
    nm = m.no_unkozai + dndt;
}

}  // namespace

std::string_view Sgp4ErrorText(Sgp4Error error)
{
    switch (error) {
    case Sgp4Error::None: return "no error";
    case Sgp4Error::MeanEccentricity: return "mean eccentricity out of range";
    case Sgp4Error::MeanMotion: return "mean motion below zero";
    case Sgp4Error::PerturbedEccentricity: return "perturbed eccentricity out of range";
    case Sgp4Error::SemiLatusRectum: return "semi-latus rectum below zero";
    case Sgp4Error::SubOrbital: return "epoch elements are sub-orbital";
    case Sgp4Error::Decayed: return "satellite decayed";
    }
    return "unknown error";
}

double Gstime(double jdut1)
{
    const double tut1 = (jdut1 - 2451545.0) / 36525.0;
    double temp = -6.2e-6 * tut1 * tut1 * tut1 + 0.093104 * tut1 * tut1 +
                  (876600.0 * 3600.0 + 8640184.812866) * tut1 + 67310.54841;  // seconds
    temp = std::fmod(temp * deg2rad / 240.0, twopi);
    if (temp < 0.0)
        temp += twopi;
    return temp;
}

Sgp4Model Sgp4Init(const ElementSet& set)
{
    Sgp4Model m;
    // The published output counts the epoch as a Julian date in one double;
    // rounding to that grid here reproduces it to the millimetre.
    const double jdsatepoch = set.epoch + 2433281.5;
    m.epoch = jdsatepoch - 2433281.5;
    m.bstar = set.bstar;
    m.ecco = set.eccentricity;
    m.argpo = set.argPerigee * deg2rad;
    m.inclo = set.inclination * deg2rad;
    m.mo = set.meanAnomaly * deg2rad;
    m.nodeo = set.raan * deg2rad;
    m.no_kozai = set.meanMotion / xpdotp;

    constexpr double temp4 = 1.5e-12;
    const double ss = 78.0 / Wgs72::radiusearthkm + 1.0;
    const double qzms2ttemp = (120.0 - 78.0) / Wgs72::radiusearthkm;
    const double qzms2t = qzms2ttemp * qzms2ttemp * qzms2ttemp * qzms2ttemp;

    if (!(m.no_kozai > 0.0)) {
        m.initError = Sgp4Error::MeanMotion;
        return m;
    }
    if (!(m.ecco >= 0.0 && m.ecco < 1.0)) {
        m.initError = Sgp4Error::MeanEccentricity;
        return m;
    }

    const Initl in = initl(m);
    const double ao = in.ao, cosio = in.cosio, cosio2 = in.cosio2, sinio = in.sinio;
    const double omeosq = in.omeosq, rteosq = in.rteosq, posq = in.posq, con42 = in.con42;

    m.isimp = in.rp < 220.0 / Wgs72::radiusearthkm + 1.0 ? 1 : 0;

    // The atmosphere's s and q0 for a low perigee.
    double sfour = ss;
    double qzms24 = qzms2t;
    const double perige = (in.rp - 1.0) * Wgs72::radiusearthkm;
    if (perige < 156.0) {
        sfour = perige - 78.0;
        if (perige < 98.0)
            sfour = 20.0;
        const double q = (120.0 - sfour) / Wgs72::radiusearthkm;
        qzms24 = q * q * q * q;
        sfour = sfour / Wgs72::radiusearthkm + 1.0;
    }
    const double pinvsq = 1.0 / posq;

    const double tsi = 1.0 / (ao - sfour);
    m.eta = ao * m.ecco * tsi;
    const double etasq = m.eta * m.eta;
    const double eeta = m.ecco * m.eta;
    const double psisq = std::fabs(1.0 - etasq);
    const double coef = qzms24 * std::pow(tsi, 4.0);
    const double coef1 = coef / std::pow(psisq, 3.5);
    const double cc2 = coef1 * m.no_unkozai *
                       (ao * (1.0 + 1.5 * etasq + eeta * (4.0 + etasq)) +
                        0.375 * j2 * tsi / psisq * m.con41 * (8.0 + 3.0 * etasq * (8.0 + etasq)));
    m.cc1 = m.bstar * cc2;
    double cc3 = 0.0;
    if (m.ecco > 1.0e-4)
        cc3 = -2.0 * coef * tsi * j3oj2 * m.no_unkozai * sinio / m.ecco;
    m.x1mth2 = 1.0 - cosio2;
    m.cc4 = 2.0 * m.no_unkozai * coef1 * ao * omeosq *
            (m.eta * (2.0 + 0.5 * etasq) + m.ecco * (0.5 + 2.0 * etasq) -
             j2 * tsi / (ao * psisq) *
                 (-3.0 * m.con41 * (1.0 - 2.0 * eeta + etasq * (1.5 - 0.5 * eeta)) +
                  0.75 * m.x1mth2 * (2.0 * etasq - eeta * (1.0 + etasq)) * std::cos(2.0 * m.argpo)));
    m.cc5 = 2.0 * coef1 * ao * omeosq * (1.0 + 2.75 * (etasq + eeta) + eeta * etasq);
    const double cosio4 = cosio2 * cosio2;
    const double temp1 = 1.5 * j2 * pinvsq * m.no_unkozai;
    const double temp2 = 0.5 * temp1 * j2 * pinvsq;
    const double temp3 = -0.46875 * j4 * pinvsq * pinvsq * m.no_unkozai;
    m.mdot = m.no_unkozai + 0.5 * temp1 * rteosq * m.con41 +
             0.0625 * temp2 * rteosq * (13.0 - 78.0 * cosio2 + 137.0 * cosio4);
    m.argpdot = -0.5 * temp1 * con42 + 0.0625 * temp2 * (7.0 - 114.0 * cosio2 + 395.0 * cosio4) +
                temp3 * (3.0 - 36.0 * cosio2 + 49.0 * cosio4);
    const double xhdot1 = -temp1 * cosio;
    m.nodedot = xhdot1 + (0.5 * temp2 * (4.0 - 19.0 * cosio2) + 2.0 * temp3 * (3.0 - 7.0 * cosio2)) * cosio;
    const double xpidot = m.argpdot + m.nodedot;
    m.omgcof = m.bstar * cc3 * std::cos(m.argpo);
    m.xmcof = 0.0;
    if (m.ecco > 1.0e-4)
        m.xmcof = -x2o3 * coef * m.bstar / eeta;
    m.nodecf = 3.5 * omeosq * xhdot1 * m.cc1;
    m.t2cof = 1.5 * m.cc1;
    // Near 180° inclination the long-period term's divisor would vanish.
    if (std::fabs(cosio + 1.0) > 1.5e-12)
        m.xlcof = -0.25 * j3oj2 * sinio * (3.0 + 5.0 * cosio) / (1.0 + cosio);
    else
        m.xlcof = -0.25 * j3oj2 * sinio * (3.0 + 5.0 * cosio) / temp4;
    m.aycof = -0.5 * j3oj2 * sinio;
    const double delmotemp = 1.0 + m.eta * std::cos(m.mo);
    m.delmo = delmotemp * delmotemp * delmotemp;
    m.sinmao = std::sin(m.mo);
    m.x7thm1 = 7.0 * cosio2 - 1.0;

    // Periods of 225 minutes and more are deep space.
    if (twopi / m.no_unkozai >= 225.0) {
        m.method = 'd';
        m.isimp = 1;
        const double tc = 0.0;
        double inclm = m.inclo;
        const DsCom c = dscom(m.epoch, m.ecco, m.argpo, tc, m.inclo, m.nodeo, m.no_unkozai);
        dscomCoefficients(m, c);
        dpper(m, 0.0, true, m.ecco, m.inclo, m.nodeo, m.argpo, m.mo);
        double argpm = 0.0, nodem = 0.0, mm = 0.0;
        double em = c.em, nm = c.nm;
        dsinit(m, c, 0.0, tc, in.eccsq, xpidot, em, argpm, inclm, mm, nm, nodem);
    }

    if (m.isimp != 1) {
        const double cc1sq = m.cc1 * m.cc1;
        m.d2 = 4.0 * ao * tsi * cc1sq;
        const double temp = m.d2 * tsi * m.cc1 / 3.0;
        m.d3 = (17.0 * ao + sfour) * temp;
        m.d4 = 0.5 * temp * ao * tsi * (221.0 * ao + 31.0 * sfour) * m.cc1;
        m.t3cof = m.d2 + 2.0 * cc1sq;
        m.t4cof = 0.25 * (3.0 * m.d3 + m.cc1 * (12.0 * m.d2 + 10.0 * cc1sq));
        m.t5cof = 0.2 * (3.0 * m.d4 + 12.0 * m.cc1 * m.d3 + 6.0 * m.d2 * m.d2 + 15.0 * cc1sq * (2.0 * m.d2 + cc1sq));
    }
    return m;
}

Sgp4State Sgp4Propagate(Sgp4Model& m, double t)
{
    constexpr double temp4 = 1.5e-12;
    Sgp4State out;
    if (m.initError != Sgp4Error::None) {
        out.error = m.initError;
        return out;
    }

    // Secular gravity and atmospheric drag.
    const double xmdf = m.mo + m.mdot * t;
    const double argpdf = m.argpo + m.argpdot * t;
    const double nodedf = m.nodeo + m.nodedot * t;
    double argpm = argpdf;
    double mm = xmdf;
    const double t2 = t * t;
    double nodem = nodedf + m.nodecf * t2;
    double tempa = 1.0 - m.cc1 * t;
    double tempe = m.bstar * m.cc4 * t;
    double templ = m.t2cof * t2;

    if (m.isimp != 1) {
        const double delomg = m.omgcof * t;
        const double delmtemp = 1.0 + m.eta * std::cos(xmdf);
        const double delm = m.xmcof * (delmtemp * delmtemp * delmtemp - m.delmo);
        const double temp = delomg + delm;
        mm = xmdf + temp;
        argpm = argpdf - temp;
        const double t3 = t2 * t;
        const double t4 = t3 * t;
        tempa = tempa - m.d2 * t2 - m.d3 * t3 - m.d4 * t4;
        tempe = tempe + m.bstar * m.cc5 * (std::sin(mm) - m.sinmao);
        templ = templ + m.t3cof * t3 + t4 * (m.t4cof + t * m.t5cof);
    }

    double nm = m.no_unkozai;
    double em = m.ecco;
    double inclm = m.inclo;
    if (m.method == 'd')
        dspace(m, t, em, argpm, inclm, mm, nodem, nm);

    if (nm <= 0.0) {
        out.error = Sgp4Error::MeanMotion;
        return out;
    }
    // (xke/nm)^(2/3) and am^(3/2), without pow's cost on every step.
    const double ratio = xke / nm;
    const double am = std::cbrt(ratio * ratio) * tempa * tempa;
    nm = xke / (am * std::sqrt(am));
    em = em - tempe;

    if (em >= 1.0 || em < -0.001) {
        out.error = Sgp4Error::MeanEccentricity;
        return out;
    }
    // Avoid a division by zero below.
    if (em < 1.0e-6)
        em = 1.0e-6;
    mm = mm + m.no_unkozai * templ;
    double xlm = mm + argpm + nodem;
    nodem = std::fmod(nodem, twopi);
    argpm = std::fmod(argpm, twopi);
    xlm = std::fmod(xlm, twopi);
    mm = std::fmod(xlm - argpm - nodem, twopi);

    // Lunar-solar periodics.
    double ep = em;
    double xincp = inclm;
    double argpp = argpm;
    double nodep = nodem;
    double mp = mm;
    double sinip = std::sin(inclm);
    double cosip = std::cos(inclm);
    double aycof = m.aycof, xlcof = m.xlcof, con41 = m.con41, x1mth2 = m.x1mth2, x7thm1 = m.x7thm1;
    if (m.method == 'd') {
        dpper(m, t, false, ep, xincp, nodep, argpp, mp);
        if (xincp < 0.0) {
            xincp = -xincp;
            nodep = nodep + pi;
            argpp = argpp - pi;
        }
        if (ep < 0.0 || ep > 1.0) {
            out.error = Sgp4Error::PerturbedEccentricity;
            return out;
        }
        sinip = std::sin(xincp);
        cosip = std::cos(xincp);
        aycof = -0.5 * j3oj2 * sinip;
        if (std::fabs(cosip + 1.0) > 1.5e-12)
            xlcof = -0.25 * j3oj2 * sinip * (3.0 + 5.0 * cosip) / (1.0 + cosip);
        else
            xlcof = -0.25 * j3oj2 * sinip * (3.0 + 5.0 * cosip) / temp4;
    }

    // Long-period periodics.
    const double axnl = ep * std::cos(argpp);
    double temp = 1.0 / (am * (1.0 - ep * ep));
    const double aynl = ep * std::sin(argpp) + temp * aycof;
    const double xl = mp + argpp + nodep + temp * xlcof * axnl;

    // Kepler's equation.
    const double u = std::fmod(xl - nodep, twopi);
    double eo1 = u;
    double tem5 = 9999.9;
    double sineo1 = 0.0, coseo1 = 0.0;
    for (int ktr = 1; std::fabs(tem5) >= 1.0e-12 && ktr <= 10; ++ktr) {
        sineo1 = std::sin(eo1);
        coseo1 = std::cos(eo1);
        tem5 = 1.0 - coseo1 * axnl - sineo1 * aynl;
        tem5 = (u - aynl * coseo1 + axnl * sineo1 - eo1) / tem5;
        if (std::fabs(tem5) >= 0.95)
            tem5 = tem5 > 0.0 ? 0.95 : -0.95;
        eo1 = eo1 + tem5;
    }

    // Short-period periodics.
    const double ecose = axnl * coseo1 + aynl * sineo1;
    const double esine = axnl * sineo1 - aynl * coseo1;
    const double el2 = axnl * axnl + aynl * aynl;
    const double pl = am * (1.0 - el2);
    if (pl < 0.0) {
        out.error = Sgp4Error::SemiLatusRectum;
        return out;
    }
    const double rl = am * (1.0 - ecose);
    const double rdotl = std::sqrt(am) * esine / rl;
    const double rvdotl = std::sqrt(pl) / rl;
    const double betal = std::sqrt(1.0 - el2);
    temp = esine / (1.0 + betal);
    const double sinu = am / rl * (sineo1 - aynl - axnl * temp);
    const double cosu = am / rl * (coseo1 - axnl + aynl * temp);
    double su = std::atan2(sinu, cosu);
    const double sin2u = (cosu + cosu) * sinu;
    const double cos2u = 1.0 - 2.0 * sinu * sinu;
    temp = 1.0 / pl;
    const double temp1 = 0.5 * j2 * temp;
    const double temp2 = temp1 * temp;

    if (m.method == 'd') {
        const double cosisq = cosip * cosip;
        con41 = 3.0 * cosisq - 1.0;
        x1mth2 = 1.0 - cosisq;
        x7thm1 = 7.0 * cosisq - 1.0;
    }
    const double mrt = rl * (1.0 - 1.5 * temp2 * betal * con41) + 0.5 * temp1 * x1mth2 * cos2u;
    su = su - 0.25 * temp2 * x7thm1 * sin2u;
    const double xnode = nodep + 1.5 * temp2 * cosip * sin2u;
    const double xinc = xincp + 1.5 * temp2 * cosip * sinip * cos2u;
    const double mvt = rdotl - nm * temp1 * x1mth2 * sin2u / xke;
    const double rvdot = rvdotl + nm * temp1 * (x1mth2 * cos2u + 1.5 * con41) / xke;

    // Orientation vectors.
    const double sinsu = std::sin(su);
    const double cossu = std::cos(su);
    const double snod = std::sin(xnode);
    const double cnod = std::cos(xnode);
    const double sini = std::sin(xinc);
    const double cosi = std::cos(xinc);
    const double xmx = -snod * cosi;
    const double xmy = cnod * cosi;
    const Vec3 uv{xmx * sinsu + cnod * cossu, xmy * sinsu + snod * cossu, sini * sinsu};
    const Vec3 vv{xmx * cossu - cnod * sinsu, xmy * cossu - snod * sinsu, sini * cossu};

    out.r = (mrt * Wgs72::radiusearthkm) * uv;
    out.v = vkmpersec * ((mvt)*uv + rvdot * vv);

    // Below one earth radius the satellite has come down.
    if (mrt < 1.0)
        out.error = Sgp4Error::Decayed;
    return out;
}

}  // namespace nixa::orbit
