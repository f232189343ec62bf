/*
 * Encrypts and decrypts byte arrays in blocks of 8 bytes, each block on its own, so equal blocks
 * give equal results under one key. encrypted() and decrypted() check the length, call init() and
 * then run coreEncrypt() or coreDecrypt() over a copy of the input in place. init() mixes the key
 * into the P-array and the four S-boxes once, by running the cipher on its own tables; from then
 * on they are only read. Both directions share these tables and the round function f(), and differ
 * in the order in which they take the P words.
 */
#include "qblowfish.h"

#include <QtEndian>
#include <QtGlobal>

namespace {

constexpr int BlockSize = 8;
// Each round takes one P word, and two more are applied after the last round, hence the Rounds + 2
// below.
constexpr int Rounds = 16;
// In bytes: 18 words of 4 bytes make 72, which is also the most key bytes that init() can mix in.
constexpr int PSize = (Rounds + 2) * 4;
// One 4-byte word for each value of a byte, 1024 bytes in all, so an index taken from a single
// byte can never leave the table.
constexpr int SBoxSize = 256 * 4;

// The initial P-array and S-boxes: the fractional hexadecimal digits of pi, in order.
const char InitialP[] = "243f6a8885a308d313198a2e03707344a4093822299f31d0082efa98ec4e6c89"
                        "452821e638d01377be5466cf34e90c6cc0ac29b7c97c50dd3f84d5b5b5470917"
                        "9216d5d98979fb1b";

// Each S-box is 2048 hexadecimal digits, which fromHex() turns into 1024 bytes. The four follow
// one another in the order in which f() and init() use them; one changed digit or two tables
// swapped would give a cipher that no longer reads existing data.
const char InitialS1[] = "d1310ba698dfb5ac2ffd72dbd01adfb7b8e1afed6a267e96ba7c9045f12c7f99"
                         "24a19947b3916cf70801f2e2858efc16636920d871574e69a458fea3f4933d7e"
                         "0d95748f728eb658718bcd5882154aee7b54a41dc25a59b59c30d5392af26013"
                         "c5d1b023286085f0ca417918b8db38ef8e79dcb0603a180e6c9e0e8bb01e8a3e"
                         "d71577c1bd314b2778af2fda55605c60e65525f3aa55ab945748986263e81440"
                         "55ca396a2aab10b6b4cc5c341141e8cea15486af7c72e993b3ee1411636fbc2a"
                         "2ba9c55d741831f6ce5c3e169b87931eafd6ba336c24cf5c7a32538128958677"
                         "3b8f48986b4bb9afc4bfe81b6628219361d809ccfb21a991487cac605dec8032"
                         "ef845d5de98575b1dc262302eb651b8823893e81d396acc50f6d6ff383f44239"
                         "2e0b4482a484200469c8f04a9e1f9b5e21c66842f6e96c9a670c9c61abd388f0"
                         "6a51a0d2d8542f68960fa728ab5133a36eef0b6c137a3be4ba3bf0507efb2a98"
                         "a1f1651d39af017666ca593e82430e888cee8619456f9fb47d84a5c33b8b5ebe"
                         "e06f75d885c12073401a449f56c16aa64ed3aa62363f77061bfedf72429b023d"
                         "37d0d724d00a1248db0fead349f1c09b075372c980991b7b25d479d8f6e8def7"
                         "e3fe501ab6794c3b976ce0bd04c006bac1a94fb6409f60c45e5c9ec2196a2463"
                         "68fb6faf3e6c53b51339b2eb3b52ec6f6dfc511f9b30952ccc814544af5ebd09"
                         "bee3d004de334afd660f2807192e4bb3c0cba85745c8740fd20b5f39b9d3fbdb"
                         "5579c0bd1a60320ad6a100c6402c7279679f25fefb1fa3cc8ea5e9f8db3222f8"
                         "3c7516dffd616b152f501ec8ad0552ab323db5fafd23876053317b483e00df82"
                         "9e5c57bbca6f8ca01a87562edf1769dbd542a8f6287effc3ac6732c68c4f5573"
                         "695b27b0bbca58c8e1ffa35db8f011a010fa3d98fd2183b84afcb56c2dd1d35b"
                         "9a53e479b6f84565d28e49bc4bfb9790e1ddf2daa4cb7e3362fb1341cee4c6e8"
                         "ef20cada36774c01d07e9efe2bf11fb495dbda4dae909198eaad8e716b93d5a0"
                         "d08ed1d0afc725e08e3c5b2f8e7594b78ff6e2fbf2122b648888b812900df01c"
                         "4fad5ea0688fc31cd1cff191b3a8c1ad2f2f2218be0e1777ea752dfe8b021fa1"
                         "e5a0cc0fb56f74e818acf3d6ce89e299b4a84fe0fd13e0b77cc43b81d2ada8d9"
                         "165fa2668095770593cc7314211a1477e6ad206577b5fa86c75442f5fb9d35cf"
                         "ebcdaf0c7b3e89a0d6411bd3ae1e7e4900250e2d2071b35e226800bb57b8e0af"
                         "2464369bf009b91e5563911d59dfa6aa78c14389d95a537f207d5ba202e5b9c5"
                         "832603766295cfa911c819684e734a41b3472dca7b14a94a1b5100529a532915"
                         "d60f573fbc9bc6e42b60a47681e6740008ba6fb5571be91ff296ec6b2a0dd915"
                         "b6636521e7b9f9b6ff34052ec585566453b02d5da99f8fa108ba47996e85076a";

const char InitialS2[] = "4b7a70e9b5b32944db75092ec4192623ad6ea6b049a7df7d9cee60b88fedb266"
                         "ecaa8c71699a17ff5664526cc2b19ee1193602a575094c29a0591340e4183a3e"
                         "3f54989a5b429d656b8fe4d699f73fd6a1d29c07efe830f54d2d38e6f0255dc1"
                         "4cdd20868470eb266382e9c6021ecc5e09686b3f3ebaefc93c9718146b6a70a1"
                         "687f358452a0e286b79c5305aa5007373e07841c7fdeae5c8e7d44ec5716f2b8"
                         "b03ada37f0500c0df01c1f040200b3ffae0cf51a3cb574b225837a58dc0921bd"
                         "d19113f97ca92ff69432477322f547013ae5e58137c2dadcc8b576349af3dda7"
                         "a94461460fd0030eecc8c73ea4751e41e238cd993bea0e2f3280bba1183eb331"
                         "4e548b384f6db9086f420d03f60a04bf2cb8129024977c795679b072bcaf89af"
                         "de9a771fd9930810b38bae12dccf3f2e5512721f2e6b7124501adde69f84cd87"
                         "7a5847187408da17bc9f9abce94b7d8cec7aec3adb851dfa63094366c464c3d2"
                         "ef1c18473215d908dd433b3724c2ba1612a14d432a65c45150940002133ae4dd"
                         "71dff89e10314e5581ac77d65f11199b043556f1d7a3c76b3c11183b5924a509"
                         "f28fe6ed97f1fbfa9ebabf2c1e153c6e86e34570eae96fb1860e5e0a5a3e2ab3"
                         "771fe71c4e3d06fa2965dcb999e71d0f803e89d65266c8252e4cc9789c10b36a"
                         "c6150eba94e2ea78a5fc3c531e0a2df4f2f74ea7361d2b3d1939260f19c27960"
                         "5223a708f71312b6ebadfe6eeac31f66e3bc4595a67bc883b17f37d1018cff28"
                         "c332ddefbe6c5aa56558218568ab9802eecea50fdb2f953b2aef7dad5b6e2f84"
                         "1521b62829076170ecdd4775619f151013cca830eb61bd960334fe1eaa0363cf"
                         "b5735c904c70a239d59e9e0bcbaade14eecc86bc60622ca79cab5cabb2f3846e"
                         "648b1eaf19bdf0caa02369b9655abb5040685a323c2ab4b3319ee9d5c021b8f7"
                         "9b540b19875fa09995f7997e623d7da8f837889a97e32d7711ed935f16681281"
                         "0e358829c7e61fd696dedfa17858ba9957f584a51b2272639b83c3ff1ac24696"
                         "cdb30aeb532e30548fd948e46dbc312858ebf2ef34c6ffeafe28ed61ee7c3c73"
                         "5d4a14d9e864b7e342105d14203e13e045eee2b6a3aaabeadb6c4f15facb4fd0"
                         "c742f442ef6abbb5654f3b1d41cd2105d81e799e86854dc7e44b476a3d816250"
                         "cf62a1f25b8d2646fc8883a0c1c7b6a37f1524c369cb749247848a0b5692b285"
                         "095bbf00ad19489d1462b17423820e0058428d2a0c55f5ea1dadf43e233f7061"
                         "3372f0928d937e41d65fecf16c223bdb7cde3759cbee74604085f2a7ce77326e"
                         "a607808419f8509ee8efd85561d99735a969a7aac50c06c25a04abfc800bcadc"
                         "9e447a2ec3453484fdd567050e1e9ec9db73dbd3105588cd675fda79e3674340"
                         "c5c43465713e38d83d28f89ef16dff20153e21e78fb03d4ae6e39f2bdb83adf7";

const char InitialS3[] = "e93d5a68948140f7f64c261c94692934411520f77602d4f7bcf46b2ed4a20068"
                         "d40824713320f46a43b7d4b7500061af1e39f62e9724454614214f74bf8b8840"
                         "4d95fc1d96b591af70f4ddd366a02f45bfbc09ec03bd97857fac6dd031cb8504"
                         "96eb27b355fd3941da2547e6abca0a9a28507825530429f40a2c86dae9b66dfb"
                         "68dc1462d7486900680ec0a427a18dee4f3ffea2e887ad8cb58ce0067af4d6b6"
                         "aace1e7cd3375fecce78a399406b2a4220fe9e35d9f385b9ee39d7ab3b124e8b"
                         "1dc9faf74b6d185626a36631eae397b23a6efa74dd5b43326841e7f7ca7820fb"
                         "fb0af54ed8feb397454056acba48952755533a3a20838d87fe6ba9b7d096954b"
                         "55a867bca1159a58cca9296399e1db33a62a4a563f3125f95ef47e1c9029317c"
                         "fdf8e80204272f7080bb155c05282ce395c11548e4c66d2248c1133fc70f86dc"
                         "07f9c9ee41041f0f404779a45d886e17325f51ebd59bc0d1f2bcc18f41113564"
                         "257b7834602a9c60dff8e8a31f636c1b0e12b4c202e1329eaf664fd1cad18115"
                         "6b2395e0333e92e13b240b62eebeb92285b2a20ee6ba0d99de720c8c2da2f728"
                         "d012784595b794fd647d0862e7ccf5f05449a36f877d48fac39dfd27f33e8d1e"
                         "0a476341992eff743a6f6eabf4f8fd37a812dc60a1ebddf8991be14cdb6e6b0d"
                         "c67b55106d672c372765d43bdcd0e804f1290dc7cc00ffa3b5390f92690fed0b"
                         "667b9ffbcedb7d9ca091cf0bd9155ea3bb132f88515bad247b9479bf763bd6eb"
                         "37392eb3cc1159798026e297f42e312d6842ada7c66a2b3b12754ccc782ef11c"
                         "6a124237b79251e706a1bbe64bfb63501a6b101811caedfa3d25bdd8e2e1c3c9"
                         "444216590a121386d90cec6ed5abea2a64af674eda86a85fbebfe98864e4c3fe"
                         "9dbc8057f0f7c08660787bf86003604dd1fd8346f6381fb07745ae04d736fccc"
                         "83426b33f01eab71b08041873c005e5f77a057bebde8ae2455464299bf582e61"
                         "4e58f48ff2ddfda2f474ef388789bdc25366f9c3c8b38e74b475f25546fcd9b9"
                         "7aeb26618b1ddf84846a0e79915f95e2466e598e20b457708cd55591c902de4c"
                         "b90bace1bb8205d011a862487574a99eb77f19b6e0a9dc09662d09a1c4324633"
                         "e85a1f0209f0be8c4a99a0251d6efe101ab93d1d0ba5a4dfa186f20f2868f169"
                         "dcb7da83573906fea1e2ce9b4fcd7f5250115e01a70683faa002b5c40de6d027"
                         "9af88c27773f8641c3604c0661a806b5f0177a28c0f586e0006058aa30dc7d62"
                         "11e69ed72338ea6353c2dd94c2c21634bbcbee5690bcb6deebfc7da1ce591d76"
                         "6f05e4094b7c018839720a3d7c927c2486e3725f724d9db91ac15bb4d39eb8fc"
                         "ed54557808fca5b5d83d7cd34dad0fc41e50ef5eb161e6f8a28514d96c51133c"
                         "6fd5c7e756e14ec4362abfceddc6c837d79a323492638212670efa8e406000e0";

const char InitialS4[] = "3a39ce37d3faf5cfabc277375ac52d1b5cb0679e4fa33742d382274099bc9bbe"
                         "d5118e9dbf0f7315d62d1c7ec700c47bb78c1b6b21a19045b26eb1be6a366eb4"
                         "5748ab2fbc946e79c6a376d26549c2c8530ff8ee468dde7dd5730a1d4cd04dc6"
                         "2939bbdba9ba4650ac9526e8be5ee304a1fad5f06a2d519a63ef8ce29a86ee22"
                         "c089c2b843242ef6a51e03aa9cf2d0a483c061ba9be96a4d8fe51550ba645bd6"
                         "2826a2f9a73a3ae14ba99586ef5562e9c72fefd3f752f7da3f046f6977fa0a59"
                         "80e4a91587b086019b09e6ad3b3ee593e990fd5a9e34d7972cf0b7d9022b8b51"
                         "96d5ac3a017da67dd1cf3ed67c7d2d281f9f25cfadf2b89b5ad6b4725a88f54c"
                         "e029ac71e019a5e647b0acfded93fa9be8d3c48d283b57ccf8d5662979132e28"
                         "785f0191ed756055f7960e44e3d35e8c15056dd488f46dba03a161250564f0bd"
                         "c3eb9e153c9057a297271aeca93a072a1b3f6d9b1e6321f5f59c66fb26dcf319"
                         "7533d928b155fdf5035634828aba3cbb28517711c20ad9f8abcc5167ccad925f"
                         "4de817513830dc8e379d58629320f991ea7a90c2fb3e7bce5121ce64774fbe32"
                         "a8b6e37ec3293d4648de53696413e680a2ae0810dd6db22469852dfd09072166"
                         "b39a460a6445c0dd586cdecf1c20c8ae5bbef7dd1b588d40ccd2017f6bb4e3bb"
                         "dda26a7e3a59ff453e350a44bcb4cdd572eacea8fa6484bb8d6612aebf3c6f47"
                         "d29be463542f5d9eaec2771bf64e6370740e0d8de75b1357f8721671af537d5d"
                         "4040cb084eb4e2cc34d2466a0115af84e1b0042895983a1d06b89fb4ce6ea048"
                         "6f3f3b823520ab82011a1d4b277227f8611560b1e7933fdcbb3a792b344525bd"
                         "a08839e151ce794b2f32c9b7a01fbac9e01cc87ebcc7d1f6cf0111c3a1e8aac7"
                         "1a908749d44fbd9ad0dadecbd50ada380339c32ac69136678df9317ce0b12b4f"
                         "f79e59b743f5bb3af2d519ff27d9459cbf97222c15e6fc2a0f91fc719b941525"
                         "fae59361ceb69cebc2a8645912baa8d1b6c1075ee3056a0c10d25065cb03a442"
                         "e0ec6e0e1698db3b4c98a0be3278e9649f1f9532e0d392dfd3a0342b8971f21e"
                         "1b0a74414ba3348cc5be7120c37632d8df359f8d9b992f2ee60b6f470fe3f11d"
                         "e54cda541edad891ce6279cfcd3e7e6f1618b166fd2c1d05848fd2c5f6fb2299"
                         "f523f357a632762393a8353156cccd02acf081625a75ebb56e16369788d273cc"
                         "de96629281b949d04c50901b71c65614e6c6c7bd327a140a45e1d006c3f27b9a"
                         "c9aa53fd62a80f00bb25bfe235bdd2f671126905b2040222b6cbcf7ccd769c2b"
                         "53113ec01640e3d338abbd602547adf0ba38209cf746ce7677afa1c520756060"
                         "85cbfe4e8ae88dd87aaaf9b04cf9aa7e1948c25c02fb8a8c01c36ae4d6ebe1f9"
                         "90d4f869a65cdea03f09252dc208e69fb74e6132ce77e25b578fdfe33ac372e6";

// Tables hold their words big-endian, as the hexadecimal text reads.
inline quint32 word(const QByteArray &table, int index)
{
    // The index counts words, not bytes: index 3 reads bytes 12 to 15. Nothing checks it against
    // the table's size, so callers must stay in range and must not call this before init() has
    // filled the tables.
    return qFromBigEndian<quint32>(table.constData() + index * 4);
}

inline void setWord(QByteArray &table, int index, quint32 value)
{
    // The table must already have its full size, for this overwrites four bytes and never grows
    // the array.
    qToBigEndian<quint32>(value, table.data() + index * 4);
}

} // namespace

// Holds the key, the tables derived from it and the cipher on a pair of 32-bit words. The word
// methods know nothing of bytes, blocks or padding, which lets init() use encryptWords() while the
// tables are still being built.
class QBlowfishPrivate
{
public:
    QBlowfishPrivate(QBlowfish *owner, const QByteArray &key)
        : q(owner)
        , key(key)
    {
    }

    // Splits x into its four bytes, highest first, and looks each one up in its own S-box: for
    // 0x01020304 it takes word 1 of s1, word 2 of s2, word 3 of s3 and word 4 of s4. The sums must
    // wrap at 32 bits, which quint32 guarantees, and the order add, xor, add is part of the
    // cipher. It need not be reversible, since decryption calls it in the same direction.
    quint32 f(quint32 x) const
    {
        const quint32 a = word(s1, int(x >> 24));
        const quint32 b = word(s2, int((x >> 16) & 0xff));
        const quint32 c = word(s3, int((x >> 8) & 0xff));
        const quint32 e = word(s4, int(x & 0xff));
        return ((a + b) ^ c) + e;
    }

    // Each round changes one half by a P word and the other by f() of the first, then swaps them,
    // so that the next round works on the other half. P words 0 to 15 serve the rounds, 16 and 17
    // the end.
    void encryptWords(quint32 &left, quint32 &right) const
    {
        for (int i = 0; i < Rounds; ++i) {
            left ^= word(p, i);
            right ^= f(left);
            qSwap(left, right);
        }
        // Undoes the swap of the last round, which the cipher does not have; without it the two
        // final P words would meet the wrong halves.
        qSwap(left, right);
        right ^= word(p, Rounds);
        left ^= word(p, Rounds + 1);
    }

    // The same steps as encryptWords() with the P words taken backwards: 17 down to 2 in the 16
    // rounds, then 1 and 0. Since xor undoes itself, this reverses the encryption without an
    // inverse of f(). A change to one of the two methods needs its mirror in the other.
    void decryptWords(quint32 &left, quint32 &right) const
    {
        for (int i = Rounds + 1; i > 1; --i) {
            left ^= word(p, i);
            right ^= f(left);
            qSwap(left, right);
        }
        qSwap(left, right);
        right ^= word(p, 1);
        left ^= word(p, 0);
    }

    QBlowfish *const q;
    QByteArray key;
    // Set only once all tables are complete; the tables are empty until then.
    bool initialised = false;
    // Off by default, so the caller must then pass whole blocks. It is read on every call and has
    // no part in the key schedule, so it may change between calls.
    bool paddingEnabled = false;
    // The P-array and the S-boxes as raw big-endian bytes, to be read through word(). After init()
    // they depend on the key and must stay unchanged, or earlier results can no longer be
    // decrypted.
    QByteArray p;
    QByteArray s1;
    QByteArray s2;
    QByteArray s3;
    QByteArray s4;
};

QBlowfish::QBlowfish(const QByteArray &key)
    : d(new QBlowfishPrivate(this, key))
{
}

QBlowfish::~QBlowfish() = default;

void QBlowfish::setPaddingEnabled(bool enabled)
{
    d->paddingEnabled = enabled;
}

bool QBlowfish::isPaddingEnabled() const
{
    return d->paddingEnabled;
}

QByteArray QBlowfish::encrypted(const QByteArray &clearText)
{
    // Empty input gives an empty result even with padding on, where a block of pure padding might
    // be expected.
    if (clearText.isEmpty())
        return QByteArray();

    QByteArray data = clearText;
    if (d->paddingEnabled) {
        // From 1 to 8 bytes are added, each holding their count: 5 bytes get three of value 3, and
        // 8 bytes get eight of value 8. Input that already fills its blocks gets a whole one more,
        // so that the last byte always tells decrypted() how much to remove.
        const int padding = BlockSize - data.size() % BlockSize;
        data.append(QByteArray(padding, static_cast<char>(padding)));
    } else if (data.size() % BlockSize != 0) {
        qWarning("Cannot encrypt. Clear-text length is not a multiple of 8 and padding is not "
                 "enabled.");
        return QByteArray();
    }

    if (!init())
        return QByteArray();

    // Needs a size that is a multiple of 8, which the padding or the check above ensures;
    // otherwise the last step would write past the end.
    for (int offset = 0; offset < data.size(); offset += BlockSize)
        coreEncrypt(data.data() + offset);
    return data;
}

QByteArray QBlowfish::decrypted(const QByteArray &cipherText)
{
    // The length is tested before init(), so input that cannot be decrypted does not cost a key
    // schedule.
    if (cipherText.isEmpty() || cipherText.size() % BlockSize != 0 || !init())
        return QByteArray();

    QByteArray data = cipherText;
    for (int offset = 0; offset < data.size(); offset += BlockSize)
        coreDecrypt(data.data() + offset);

    if (!d->paddingEnabled)
        return data;

    // Through uchar, because a plain char may be signed and a byte from 0x80 up would then become
    // a negative count.
    const int padding = static_cast<uchar>(data.at(data.size() - 1));
    // Keeps the loop below from starting at a negative index: a single block that ends in byte 255
    // would otherwise start at 8 - 255 = -247.
    if (padding > data.size())
        return QByteArray();
    // Every byte to be removed must hold the count. A wrong key or damaged data mostly fails here
    // and yields an empty array.
    for (int i = data.size() - padding; i < data.size(); ++i) {
        if (static_cast<uchar>(data.at(i)) != padding)
            return QByteArray();
    }
    data.chop(padding);
    return data;
}

// Builds the tables on the first call and returns at once on later ones. With an empty key it
// fails before touching them, so every later call fails and warns again.
bool QBlowfish::init()
{
    if (d->initialised)
        return true;
    // An empty key would also make i % keySize below a division by zero.
    if (d->key.isEmpty()) {
        qWarning("Cannot init. Key is empty.");
        return false;
    }

    // The schedule works on these decoded copies in the object, so each object starts from the
    // same constants.
    d->p = QByteArray::fromHex(InitialP);
    d->s1 = QByteArray::fromHex(InitialS1);
    d->s2 = QByteArray::fromHex(InitialS2);
    d->s3 = QByteArray::fromHex(InitialS3);
    d->s4 = QByteArray::fromHex(InitialS4);
    Q_ASSERT(d->p.size() == PSize && d->s1.size() == SBoxSize && d->s4.size() == SBoxSize);

    const int keySize = d->key.size();
    // Repeats the key over all 72 bytes of the P-array: with a key of 5 bytes, byte 5 meets key
    // byte 0 again and byte 71 meets key byte 1. Going byte by byte fits because the words are
    // stored big-endian. Key bytes after the 72nd have no effect.
    for (int i = 0; i < PSize; ++i)
        d->p[i] = static_cast<char>(d->p.at(i) ^ d->key.at(i % keySize));

    // The chain starts from a block of zeros and is never reset: each encryption takes the result
    // of the one before as its input, across the table borders too.
    quint32 left = 0;
    quint32 right = 0;
    // Replaces the tables two words at a time with that running output. Each encryption already
    // uses the words replaced so far, so the order of the tables and of the words decides the
    // result. It takes 9 encryptions for the P-array and 128 for each S-box, 521 in all, which
    // makes the first use of an object far dearer than later ones.
    for (QByteArray *table : {&d->p, &d->s1, &d->s2, &d->s3, &d->s4}) {
        const int words = table->size() / 4;
        for (int i = 0; i < words; i += 2) {
            d->encryptWords(left, right);
            setWord(*table, i, left);
            setWord(*table, i + 1, right);
        }
    }

    d->initialised = true;
    return true;
}

// Encrypts 8 bytes in place, the first four as the left word and the rest as the right one. The
// big-endian reading makes the result the same on every processor. The block must be writable for
// 8 bytes and init() must have succeeded.
void QBlowfish::coreEncrypt(char *block)
{
    quint32 left = qFromBigEndian<quint32>(block);
    quint32 right = qFromBigEndian<quint32>(block + 4);
    d->encryptWords(left, right);
    qToBigEndian<quint32>(left, block);
    qToBigEndian<quint32>(right, block + 4);
}

// Must read and write the words in the same byte order as coreEncrypt(), under the same
// conditions.
void QBlowfish::coreDecrypt(char *block)
{
    quint32 left = qFromBigEndian<quint32>(block);
    quint32 right = qFromBigEndian<quint32>(block + 4);
    d->decryptWords(left, right);
    qToBigEndian<quint32>(left, block);
    qToBigEndian<quint32>(right, block + 4);
}
