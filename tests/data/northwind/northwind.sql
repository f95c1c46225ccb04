-- A small trading company in the shape of the well-known SQLite sample:
-- thirteen tables, five of them keyed by text, and sixteen views written
-- with [bracket names]. A few rows per table; written for these tests.
CREATE TABLE [Categories] ([CategoryID] INTEGER PRIMARY KEY AUTOINCREMENT, [CategoryName] TEXT, [Description] TEXT, [Picture] BLOB);
CREATE TABLE [CustomerDemographics] ([CustomerTypeID] TEXT NOT NULL, [CustomerDesc] TEXT, PRIMARY KEY ("CustomerTypeID"));
CREATE TABLE [Customers] ([CustomerID] TEXT, [CompanyName] TEXT, [ContactName] TEXT, [City] TEXT, [Country] TEXT, PRIMARY KEY (`CustomerID`));
CREATE TABLE [CustomerCustomerDemo] ([CustomerID] TEXT NOT NULL, [CustomerTypeID] TEXT NOT NULL, PRIMARY KEY ("CustomerID", "CustomerTypeID"),
  FOREIGN KEY ([CustomerID]) REFERENCES [Customers] ([CustomerID]), FOREIGN KEY ([CustomerTypeID]) REFERENCES [CustomerDemographics] ([CustomerTypeID]));
CREATE TABLE [Employees] ([EmployeeID] INTEGER PRIMARY KEY AUTOINCREMENT, [LastName] TEXT, [FirstName] TEXT, [Title] TEXT, [City] TEXT, [Country] TEXT, [ReportsTo] INTEGER,
  FOREIGN KEY ([ReportsTo]) REFERENCES [Employees] ([EmployeeID]));
CREATE TABLE [Regions] ([RegionID] INTEGER NOT NULL PRIMARY KEY, [RegionDescription] TEXT NOT NULL);
CREATE TABLE [Territories] ([TerritoryID] TEXT NOT NULL, [TerritoryDescription] TEXT NOT NULL, [RegionID] INTEGER NOT NULL, PRIMARY KEY ("TerritoryID"),
  FOREIGN KEY ([RegionID]) REFERENCES [Regions] ([RegionID]));
CREATE TABLE [EmployeeTerritories] ([EmployeeID] INTEGER NOT NULL, [TerritoryID] TEXT NOT NULL, PRIMARY KEY ("EmployeeID", "TerritoryID"),
  FOREIGN KEY ([EmployeeID]) REFERENCES [Employees] ([EmployeeID]), FOREIGN KEY ([TerritoryID]) REFERENCES [Territories] ([TerritoryID]));
CREATE TABLE [Shippers] ([ShipperID] INTEGER PRIMARY KEY AUTOINCREMENT, [CompanyName] TEXT NOT NULL, [Phone] TEXT);
CREATE TABLE [Suppliers] ([SupplierID] INTEGER PRIMARY KEY AUTOINCREMENT, [CompanyName] TEXT NOT NULL, [City] TEXT, [Country] TEXT);
CREATE TABLE [Products] ([ProductID] INTEGER PRIMARY KEY AUTOINCREMENT, [ProductName] TEXT NOT NULL, [SupplierID] INTEGER, [CategoryID] INTEGER,
  [QuantityPerUnit] TEXT, [UnitPrice] NUMERIC DEFAULT 0, [UnitsInStock] INTEGER DEFAULT 0, [Discontinued] TEXT NOT NULL DEFAULT '0',
  FOREIGN KEY ([CategoryID]) REFERENCES [Categories] ([CategoryID]), FOREIGN KEY ([SupplierID]) REFERENCES [Suppliers] ([SupplierID]));
CREATE TABLE [Orders] ([OrderID] INTEGER PRIMARY KEY AUTOINCREMENT, [CustomerID] TEXT, [EmployeeID] INTEGER, [OrderDate] DATETIME, [ShippedDate] DATETIME,
  [ShipVia] INTEGER, [Freight] NUMERIC DEFAULT 0, [ShipCity] TEXT, [ShipCountry] TEXT,
  FOREIGN KEY ([EmployeeID]) REFERENCES [Employees] ([EmployeeID]), FOREIGN KEY ([CustomerID]) REFERENCES [Customers] ([CustomerID]),
  FOREIGN KEY ([ShipVia]) REFERENCES [Shippers] ([ShipperID]));
CREATE TABLE [Order Details] ([OrderID] INTEGER NOT NULL, [ProductID] INTEGER NOT NULL, [UnitPrice] NUMERIC NOT NULL DEFAULT 0, [Quantity] INTEGER NOT NULL DEFAULT 1,
  [Discount] REAL NOT NULL DEFAULT 0, PRIMARY KEY ("OrderID", "ProductID"),
  FOREIGN KEY ([OrderID]) REFERENCES [Orders] ([OrderID]), FOREIGN KEY ([ProductID]) REFERENCES [Products] ([ProductID]));

INSERT INTO [Categories] VALUES (1, 'Beverages', 'Soft drinks, coffees, teas', NULL), (2, 'Condiments', 'Sweet and savory sauces', NULL), (3, 'Seafood', 'Seaweed and fish', NULL);
INSERT INTO [CustomerDemographics] VALUES ('RETAIL', 'Shops'), ('WHOLESALE', 'Large buyers');
INSERT INTO [Customers] VALUES ('ALFKI', 'Alfreds Futterkiste', 'Maria Anders', 'Berlin', 'Germany'), ('ANATR', 'Ana Trujillo Emparedados', 'Ana Trujillo', 'México D.F.', 'Mexico'),
  ('BONAP', 'Bon app''', 'Laurence Lebihan', 'Marseille', 'France'), ('WOLZA', 'Wolski Zajazd', 'Zbyszek', 'Warszawa', 'Poland');
INSERT INTO [CustomerCustomerDemo] VALUES ('ALFKI', 'RETAIL'), ('BONAP', 'WHOLESALE'), ('WOLZA', 'RETAIL');
INSERT INTO [Employees] VALUES (1, 'Davolio', 'Nancy', 'Sales Representative', 'Seattle', 'USA', 2), (2, 'Fuller', 'Andrew', 'Vice President, Sales', 'Tacoma', 'USA', NULL),
  (3, 'Buchanan', 'Steven', 'Sales Manager', 'London', 'UK', 2);
INSERT INTO [Regions] VALUES (1, 'Eastern'), (2, 'Western');
INSERT INTO [Territories] VALUES ('01581', 'Westboro', 1), ('98004', 'Bellevue', 2), ('02116', 'Boston', 1);
INSERT INTO [EmployeeTerritories] VALUES (1, '98004'), (2, '01581'), (3, '02116'), (2, '02116');
INSERT INTO [Shippers] VALUES (1, 'Speedy Express', '(503) 555-9831'), (2, 'United Package', '(503) 555-3199');
INSERT INTO [Suppliers] VALUES (1, 'Exotic Liquids', 'London', 'UK'), (2, 'Tokyo Traders', 'Tokyo', 'Japan');
INSERT INTO [Products] VALUES (1, 'Chai', 1, 1, '10 boxes x 20 bags', 18, 39, '0'), (2, 'Chang', 1, 1, '24 - 12 oz bottles', 19, 17, '0'),
  (3, 'Aniseed Syrup', 1, 2, '12 - 550 ml bottles', 10, 13, '0'), (4, 'Ikura', 2, 3, '12 - 200 ml jars', 31, 31, '1'), (5, 'Konbu', 2, 3, '2 kg box', 6, 24, '0');
INSERT INTO [Orders] VALUES (10248, 'ALFKI', 1, '1996-07-04 00:00:00', '1996-07-16 00:00:00', 1, 32.38, 'Berlin', 'Germany'),
  (10249, 'BONAP', 3, '1997-02-05 00:00:00', '1997-02-10 00:00:00', 2, 11.61, 'Marseille', 'France'),
  (10250, 'WOLZA', 1, '1997-08-08 00:00:00', NULL, 2, 65.83, 'Warszawa', 'Poland'),
  (10251, 'ALFKI', 2, '1997-11-08 00:00:00', '1997-11-15 00:00:00', 1, 41.34, 'Berlin', 'Germany');
INSERT INTO [Order Details] VALUES (10248, 1, 14, 12, 0), (10248, 4, 9.8, 10, 0), (10249, 2, 18.6, 9, 0), (10249, 5, 42.4, 40, 0.25),
  (10250, 3, 7.7, 10, 0), (10250, 1, 18, 35, 0.15), (10251, 5, 16.8, 6, 0.05), (10251, 4, 15.6, 15, 0.05);

CREATE VIEW [Alphabetical list of products] AS SELECT [Products].*, [Categories].[CategoryName] FROM [Categories] INNER JOIN [Products] ON [Categories].[CategoryID] = [Products].[CategoryID] WHERE [Products].[Discontinued] = '0';
CREATE VIEW [Current Product List] AS SELECT [ProductID], [ProductName] FROM [Products] WHERE [Discontinued] = '0';
CREATE VIEW [Customer and Suppliers by City] AS SELECT [City], [CompanyName], [ContactName], 'Customers' AS [Relationship] FROM [Customers] UNION SELECT [City], [CompanyName], [CompanyName], 'Suppliers' FROM [Suppliers];
CREATE VIEW [Invoices] AS SELECT o.[ShipCity], o.[ShipCountry], o.[CustomerID], c.[CompanyName] AS [CustomerName], o.[OrderID], o.[OrderDate], e.[FirstName] || ' ' || e.[LastName] AS [Salesperson], s.[CompanyName] AS [ShipperName], d.[ProductID], p.[ProductName], d.[UnitPrice], d.[Quantity], d.[Discount], d.[UnitPrice] * d.[Quantity] * (1 - d.[Discount]) AS [ExtendedPrice], o.[Freight] FROM [Customers] c JOIN [Orders] o ON c.[CustomerID] = o.[CustomerID] JOIN [Employees] e ON e.[EmployeeID] = o.[EmployeeID] JOIN [Order Details] d ON o.[OrderID] = d.[OrderID] JOIN [Products] p ON p.[ProductID] = d.[ProductID] JOIN [Shippers] s ON s.[ShipperID] = o.[ShipVia];
CREATE VIEW [Orders Qry] AS SELECT o.[OrderID], o.[CustomerID], o.[EmployeeID], o.[OrderDate], o.[ShippedDate], c.[CompanyName], c.[City], c.[Country] FROM [Customers] c JOIN [Orders] o ON c.[CustomerID] = o.[CustomerID];
CREATE VIEW [Order Subtotals] AS SELECT [OrderID], SUM([UnitPrice] * [Quantity] * (1 - [Discount])) AS [Subtotal] FROM [Order Details] GROUP BY [OrderID];
CREATE VIEW [Product Sales for 1997] AS SELECT c.[CategoryName], p.[ProductName], SUM(d.[UnitPrice] * d.[Quantity] * (1 - d.[Discount])) AS [ProductSales] FROM [Categories] c JOIN [Products] p ON c.[CategoryID] = p.[CategoryID] JOIN [Order Details] d ON p.[ProductID] = d.[ProductID] JOIN [Orders] o ON o.[OrderID] = d.[OrderID] WHERE o.[ShippedDate] BETWEEN '1997-01-01' AND '1997-12-31' GROUP BY c.[CategoryName], p.[ProductName];
CREATE VIEW [Products Above Average Price] AS SELECT [ProductName], [UnitPrice] FROM [Products] WHERE [UnitPrice] > (SELECT AVG([UnitPrice]) FROM [Products]);
CREATE VIEW [Products by Category] AS SELECT c.[CategoryName], p.[ProductName], p.[QuantityPerUnit], p.[UnitsInStock], p.[Discontinued] FROM [Categories] c INNER JOIN [Products] p ON c.[CategoryID] = p.[CategoryID] WHERE p.[Discontinued] <> '1';
CREATE VIEW [Quarterly Orders] AS SELECT DISTINCT c.[CustomerID], c.[CompanyName], c.[City], c.[Country] FROM [Customers] c JOIN [Orders] o ON c.[CustomerID] = o.[CustomerID] WHERE o.[OrderDate] BETWEEN '1997-01-01' AND '1997-12-31';
CREATE VIEW [Sales Totals by Amount] AS SELECT s.[Subtotal] AS [SaleAmount], o.[OrderID], c.[CompanyName], o.[ShippedDate] FROM [Customers] c JOIN [Orders] o ON c.[CustomerID] = o.[CustomerID] JOIN [Order Subtotals] s ON o.[OrderID] = s.[OrderID] WHERE s.[Subtotal] > 250 AND o.[ShippedDate] BETWEEN '1997-01-01' AND '1997-12-31';
CREATE VIEW [Summary of Sales by Quarter] AS SELECT o.[ShippedDate], o.[OrderID], s.[Subtotal] FROM [Orders] o INNER JOIN [Order Subtotals] s ON o.[OrderID] = s.[OrderID] WHERE o.[ShippedDate] IS NOT NULL;
CREATE VIEW [Summary of Sales by Year] AS SELECT strftime('%Y', o.[ShippedDate]) AS [Year], SUM(s.[Subtotal]) AS [Sales] FROM [Orders] o INNER JOIN [Order Subtotals] s ON o.[OrderID] = s.[OrderID] WHERE o.[ShippedDate] IS NOT NULL GROUP BY strftime('%Y', o.[ShippedDate]);
CREATE VIEW [Category Sales for 1997] AS SELECT [CategoryName], SUM([ProductSales]) AS [CategorySales] FROM [Product Sales for 1997] GROUP BY [CategoryName];
CREATE VIEW [Order Details Extended] AS SELECT d.[OrderID], d.[ProductID], p.[ProductName], d.[UnitPrice], d.[Quantity], d.[Discount], d.[UnitPrice] * d.[Quantity] * (1 - d.[Discount]) AS [ExtendedPrice] FROM [Products] p JOIN [Order Details] d ON p.[ProductID] = d.[ProductID];
CREATE VIEW [Sales by Category] AS SELECT c.[CategoryID], c.[CategoryName], p.[ProductName], SUM(d.[ExtendedPrice]) AS [ProductSales] FROM [Categories] c JOIN [Products] p ON c.[CategoryID] = p.[CategoryID] JOIN [Order Details Extended] d ON p.[ProductID] = d.[ProductID] JOIN [Orders] o ON o.[OrderID] = d.[OrderID] WHERE o.[OrderDate] BETWEEN '1997-01-01' AND '1997-12-31' GROUP BY c.[CategoryID], c.[CategoryName], p.[ProductName];
