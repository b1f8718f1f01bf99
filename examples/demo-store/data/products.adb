1	1	Size	XS,S,M,L,XL
2	3	Colour	Oat,Slate,Moss,Rust
3	5	Engraving	
4	4	Extras	Gift wrap,Handwritten card
5	2	Gift message	
6	6	Tin size	100 g,250 g,500 g
7	7	Seeds	Basil,Thyme,Sage,Chives,Mint
8	1	Ink	Black,Blue-black,Green
