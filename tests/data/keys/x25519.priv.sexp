(11:private-key(3:ecc(5:curve10:Curve25519)(5:flags9:djb-tweak)(1:q33:@ãëJZÁþ»å;ÀA¤Ê]VôÒWª’~ÀdŽéÈÑPÓª_)(1:d32:{o æs¿%Óºd	˜÷À>ÑhkhVH
U	ÏE:@)))